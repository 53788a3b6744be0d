#pragma once

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <string_view>

namespace test_support {

/// A fresh home folder (its path free of symbolic links, as a real home's is) that HOME names
/// for the life of the object.
class FakeHome {
public:
    FakeHome() : home_(std::filesystem::canonical(dir_.path()) / "home"), env_("HOME", home_.string()) {
        std::filesystem::create_directories(home_);
    }

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return home_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return home_ / name; }
    /// The folder holding the home folder, for things that must lie outside it.
    [[nodiscard]] std::filesystem::path outside(std::string_view name) const { return home_.parent_path() / name; }

private:
    TempDir dir_;
    std::filesystem::path home_;
    ScopedEnv env_;
};

}  // namespace test_support
