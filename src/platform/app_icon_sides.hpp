#pragma once

// The two sides behind `app_icon_png` and the conversion they share; only the platform layer
// includes this.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

[[nodiscard]] std::expected<std::string, std::string> mac_app_icon_png(std::string_view target);
[[nodiscard]] std::expected<std::string, std::string> linux_app_icon_png(std::string_view target);

/// Owner of the temporary PNG an icon conversion writes: "orvane-icon-{pid}-{nanos}.png" in
/// the shared temporary folder (two processes converting at once never meet), removed when
/// the owner goes, whether the conversion worked or not.
class ConvertedIcon {
public:
    ConvertedIcon();
    ~ConvertedIcon();
    ConvertedIcon(const ConvertedIcon&) = delete;
    ConvertedIcon& operator=(const ConvertedIcon&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

    /// Runs the converter `argv` (which writes to `path()`) and reads the result. Errors: the
    /// system's description when it cannot be started or the file cannot be read,
    /// `failure_text` when it exits with a status other than 0, why there is no temporary
    /// folder when there is none.
    [[nodiscard]] std::expected<std::string, std::string> convert(const std::vector<std::string>& argv,
                                                                  std::string_view failure_text) const;

private:
    std::filesystem::path path_;  ///< empty when there is no usable temporary folder
    std::string no_folder_;       ///< why there is none
};

/// Every converter scales to fit this square.
inline constexpr int icon_size_px = 128;

}  // namespace platform
