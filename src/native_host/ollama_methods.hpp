#pragma once

#include "shared/json/json.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace native_host
