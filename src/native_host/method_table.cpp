#include "native_host/method_table.hpp"

#include "native_host/args.hpp"
#include "native_host/ollama_methods.hpp"
#include "native_host/ollama_pull.hpp"
#include "native_host/system_methods.hpp"

#include <array>

namespace native_host {
namespace {

constexpr std::array rows{
    MethodRow{"ping", [](const Json&) -> OpResult { return ping(); }},
    MethodRow{"runAgent", [](const Json&) -> OpResult { return std::unexpected(std::string("runAgent: not implemented yet")); },
              OnError::as_is},
    MethodRow{"ollamaStatus", [](const Json&) -> OpResult { return ollama_status(); }},
    MethodRow{"ollamaEnsure", [](const Json&) -> OpResult { return ollama_ensure(); }},
    MethodRow{"ollamaTags", [](const Json&) -> OpResult { return ollama_tags(); }},
    MethodRow{"ollamaGenerate", [](const Json& args) -> OpResult { return ollama_generate(args); }},
    MethodRow{"ollamaEmbed",
              [](const Json& args) -> OpResult { return ollama_embed(text_arg(args, "model"), text_arg(args, "prompt")); }},
    MethodRow{"ollamaPull", [](const Json& args) -> OpResult { return ollama_pull(args); }},
    MethodRow{"ollamaJob", [](const Json&) -> OpResult { return ollama_job(); }},
};

}  // namespace

std::span<const MethodRow> method_table() noexcept { return rows; }

}  // namespace native_host
