#pragma once

#include "shared/json.hpp"

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::array<std::string_view, 3> ollama_install_locations{"/usr/local/bin/ollama", "/opt/homebrew/bin/ollama",
                                                                          "/Applications/Ollama.app"};

struct OllamaPresence {
    bool installed = false;
    std::optional<std::string> version;  ///< what `ollama --version` printed, trimmed
    /// The program or application bundle the check found, by full path: what starts the engine.
    std::optional<std::filesystem::path> location;
};

/// Asks `ollama --version` first (the program found on the search path, run by its full path);
/// when that cannot run or fails, the first of `locations` that exists means installed without
/// a known version.
[[nodiscard]] OllamaPresence ollama_installed(std::span<const std::string_view> locations = ollama_install_locations);

/// How long one engine call may take: to be connected, and in all. Anything can listen on the
/// engine's port, and the bridge answers one request at a time, so every call ends.
struct EngineDeadlines {
    std::chrono::seconds connect;
    std::chrono::seconds overall;
};

/// A local engine accepts at once; a long generation on a CPU takes minutes.
inline constexpr EngineDeadlines tags_deadlines{std::chrono::seconds(5), std::chrono::seconds(30)};
inline constexpr EngineDeadlines generate_deadlines{std::chrono::seconds(5), std::chrono::seconds(900)};
inline constexpr EngineDeadlines embed_deadlines{std::chrono::seconds(5), std::chrono::seconds(300)};

/// `deadlines`, with every deadline shortened to ORVANE_ENGINE_DEADLINE_SECONDS when that holds
/// a smaller whole number of seconds (1 or more). It can only shorten: tests use it to meet a
/// silent engine in a second, and nothing a user sets can make a call wait longer.
[[nodiscard]] EngineDeadlines effective_deadlines(EngineDeadlines deadlines);

/// Runs curl with `arguments` (the URL and request options) under `deadlines` and returns its
/// output decoded as UTF-8 with invalid bytes replaced. Errors: the system's description when
/// curl cannot be started or fed, "engine did not accept the connection: timed out after N s",
/// "engine did not answer: timed out after N s", or "curl request failed".
[[nodiscard]] std::expected<std::string, std::string> call_curl(std::vector<std::string> arguments, std::string_view input,
                                                                EngineDeadlines deadlines);

/// POSTs `body` as JSON to `url` through curl (body on curl's standard input) and returns the
/// parsed answer. Errors: those of `call_curl`, "unexpected response: …", or the engine's own
/// `error` text.
[[nodiscard]] std::expected<shared::Json, std::string> post_to_engine(const std::string& url, std::string_view body,
                                                                      EngineDeadlines deadlines);

}  // namespace native_host
