#pragma once

#include "shared/json/json.hpp"

#include <array>
#include <chrono>
#include <cstddef>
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

/// One kind of engine call: its deadlines, and the most bytes its reply may have. Whatever
/// listens on the engine's port may stream without end, so a reply is never held whole past
/// its cap. The caps leave real replies far below them: a model list takes about half a
/// kilobyte per model; an embedding about 20 bytes per number (the widest models give 8,192
/// or 16,384 numbers, at most about 350 KB); a generation without streaming carries its answer
/// and the token numbers of its whole context window (up to 7 bytes each, a few MB for the
/// longest windows), and an answer over 1 MiB could not reach the browser anyway.
struct EngineCall {
    EngineDeadlines deadlines;
    std::size_t reply_limit;
};

inline constexpr EngineCall tags_call{tags_deadlines, std::size_t{8} << 20};
inline constexpr EngineCall generate_call{generate_deadlines, std::size_t{32} << 20};
inline constexpr EngineCall embed_call{embed_deadlines, std::size_t{8} << 20};

/// The error of a call whose reply passed its cap: "engine reply larger than N MiB".
[[nodiscard]] std::string reply_too_large(std::size_t limit);

/// `deadlines`, with every deadline shortened to ORVANE_ENGINE_DEADLINE_SECONDS when that holds
/// a smaller whole number of seconds (1 or more). It can only shorten: tests use it to meet a
/// silent engine in a second, and nothing a user sets can make a call wait longer.
[[nodiscard]] EngineDeadlines effective_deadlines(EngineDeadlines deadlines);

/// Runs curl with `arguments` (the URL and request options) under `call`'s deadlines and
/// returns its output decoded as UTF-8 with invalid bytes replaced. Errors: the system's
/// description when curl cannot be started or fed, "engine did not accept the connection:
/// timed out after N s", "engine did not answer: timed out after N s", `reply_too_large` (curl
/// is stopped as soon as the reply passes the cap), or "curl request failed".
[[nodiscard]] std::expected<std::string, std::string> call_curl(std::vector<std::string> arguments, std::string_view input,
                                                                const EngineCall& call);

/// Whether `error` (from `call_curl`) says the engine misbehaved (silent, or a reply past its
/// cap), rather than that the request simply failed.
[[nodiscard]] bool engine_misbehaved(std::string_view error) noexcept;

/// POSTs `body` as JSON to `url` through curl (body on curl's standard input) and returns the
/// parsed answer. Errors: those of `call_curl`, "unexpected response: …", or the engine's own
/// `error` text.
[[nodiscard]] std::expected<shared::Json, std::string> post_to_engine(const std::string& url, std::string_view body,
                                                                      const EngineCall& call);

}  // namespace native_host
