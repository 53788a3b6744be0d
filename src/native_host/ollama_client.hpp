#pragma once

#include "shared/json.hpp"

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace native_host {

/// The local Ollama engine always answers here; the helper never asks anywhere else.
inline constexpr std::string_view ollama_base_url = "http://127.0.0.1:11434";

/// Whether something accepts TCP connections on 127.0.0.1:11434 within 400 ms. Nothing is
/// sent: the connection is closed as soon as it stands, so any listener counts as the engine.
[[nodiscard]] bool engine_reachable();

/// Model names go into the engine's URLs and bodies unescaped, so only 1 to 100 bytes of
/// ASCII letters, digits and - . / : _ are accepted.
[[nodiscard]] bool valid_model_name(std::string_view name) noexcept;

/// Where the engine's installers put it, looked at when `ollama` is not on the search path.
inline constexpr std::array<std::string_view, 3> ollama_install_locations{
    "/usr/local/bin/ollama", "/opt/homebrew/bin/ollama", "/Applications/Ollama.app"};

struct OllamaPresence {
    bool installed = false;
    std::optional<std::string> version;  ///< what `ollama --version` printed, trimmed
};

/// Asks `ollama --version` first; when that cannot run or fails, the first of `locations`
/// that exists means installed without a known version.
[[nodiscard]] OllamaPresence ollama_installed(std::span<const std::string_view> locations = ollama_install_locations);

/// POSTs `body` as JSON to `url` through curl (body on curl's standard input) and returns the
/// parsed answer. Errors: the system's description when curl cannot be started or fed,
/// "curl request failed", "unexpected response: …", or the engine's own `error` text.
/// There is no time limit: generation lasts as long as the model needs.
[[nodiscard]] std::expected<shared::Json, std::string> post_to_engine(const std::string& url, std::string_view body);

}  // namespace native_host
