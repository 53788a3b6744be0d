#pragma once

#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

/// Puts a folder of stand-in tools at the front of PATH for the life of the object. Each tool
/// records its arguments (one per line, then a line "--") into `<name>.argv` in that folder
/// and then runs the given shell body (which prints canned output and sets the status).
class StandInTools {
public:
    StandInTools();
    ~StandInTools();
    StandInTools(const StandInTools&) = delete;
    StandInTools& operator=(const StandInTools&) = delete;

    void add(std::string_view name, std::string_view body);
    /// Arguments of every call of `name`, one vector per call.
    [[nodiscard]] std::vector<std::vector<std::string>> calls(std::string_view name) const;
    [[nodiscard]] const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string saved_path_;
};

}  // namespace test_support
