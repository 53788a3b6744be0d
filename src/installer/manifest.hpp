#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

inline constexpr std::string_view host_name = "com.kestrineproject.helper";
inline constexpr std::string_view builtin_extension_id = "mknpaeobhjcgldfimknpaeobhjcgldfi";
inline constexpr std::string_view host_description =
    "Kestrine Mission Control \u2014 local-power bridge for the Orvane New Tab extension";

/// The built-in extension's origin, then the given id's origin when it is not blank and not
/// the built-in one. The id is otherwise taken as given: the browser checks origins itself.
[[nodiscard]] std::vector<std::string> allowed_origins(const std::optional<std::string>& extension_id);

/// The manifest's bytes: pretty-printed with two spaces, members by name, no final newline.
[[nodiscard]] std::expected<std::string, std::string> manifest_text(std::string_view executable_path,
                                                                    const std::vector<std::string>& origins);

}  // namespace installer
