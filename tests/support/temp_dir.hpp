#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

/// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// Writes `bytes` to `path`, creating parent folders.
void write_text(const std::filesystem::path& path, std::string_view bytes);

/// The file's bytes (empty when it cannot be read).
[[nodiscard]] std::string read_text(const std::filesystem::path& path);

/// Installs an executable shell script as a stand-in tool.
void write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace test_support
