#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

inline constexpr std::string_view host_name = "com.kestrineproject.helper";
inline constexpr std::string_view builtin_extension_id = "mknpaeobhjcgldfimknpaeobhjcgldfi";
inline constexpr std::string_view host_description = "Kestrine Mission Control \u2014 local-power bridge for the Orvane New Tab extension";

/// Whether `id` has the form of a Chromium extension id: 32 letters from a to p.
[[nodiscard]] bool is_extension_id(std::string_view id) noexcept;

/// The built-in extension's origin, then the given id's origin when it is not blank and not
/// the built-in one. An id that is not an extension id is an error: it would become an origin
/// the browser cannot match, or text that changes what the origin says.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> allowed_origins(const std::optional<std::string>& extension_id);

/// The manifest's bytes: pretty-printed with two spaces, members by name, no final newline.
/// The path must be valid UTF-8: the browser starts exactly what the manifest names.
[[nodiscard]] std::expected<std::string, std::string> manifest_text(std::string_view executable_path,
                                                                    const std::vector<std::string>& origins);

enum class Owner { this_program, another_program, unreadable };

struct Verdict {
    Owner owner;
    std::string detail;  ///< the path the manifest names, or why the file could not be read
};

/// How a manifest is read. A user's own folders are read refusing a link at the name (and a
/// file that is not the user's own); a package's system-wide manifest is a link to the one
/// copy the package ships, owned by the system, and is read as the browser reads it.
enum class Reading { own_file_only, as_browser_reads };

/// Whose a host manifest is: this program's when its `path` names `self` or the same file
/// (a link to it, another name of the installed executable).
[[nodiscard]] Verdict owner_of(const std::filesystem::path& file, const std::filesystem::path& self,
                               Reading reading = Reading::own_file_only);

}  // namespace installer
