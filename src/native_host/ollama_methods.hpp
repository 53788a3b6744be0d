#pragma once

#include "shared/json/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace native_host {

/// "ollamaStatus": `installed` (installed or answering), `running`, `version` (text or null).
[[nodiscard]] shared::Json ollama_status();

/// "ollamaEnsure": starts the engine's server from where the installation check found it (see
/// `engine_start_command`) when it is installed but not answering, gives
/// it 900 ms and looks once more. Answers `installed` and `running`; never fails.
[[nodiscard]] shared::Json ollama_ensure();

/// "ollamaTags": the engine's models as `name` / `sizeBytes`; an empty list whenever the
/// engine cannot be asked or answers something unreadable. Fails only when the engine does
/// not answer within its deadline.
[[nodiscard]] std::expected<shared::Json, std::string> ollama_tags();

/// "ollamaGenerate": one completion without streaming; answers `text`, trimmed.
[[nodiscard]] std::expected<shared::Json, std::string> ollama_generate(std::optional<std::string_view> model,
                                                                       std::optional<std::string_view> prompt);

/// "ollamaEmbed": one embedding; answers `embedding` as the engine gave it ([] when absent).
[[nodiscard]] std::expected<shared::Json, std::string> ollama_embed(std::optional<std::string_view> model,
                                                                    std::optional<std::string_view> prompt);

/// The command that starts the engine's server from where the installation check found it,
/// by full path: a browser started from the Dock gives its hosts a search path without the
/// folders the engine installs into. The program itself runs `serve`; the application bundle
/// is opened by the system's launcher and runs its own server.
[[nodiscard]] std::vector<std::string> engine_start_command(const std::filesystem::path& location);

}  // namespace native_host
