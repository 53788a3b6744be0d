#include "native_host/ollama_methods.hpp"

#include "native_host/ollama_client.hpp"
#include "platform/apps.hpp"
#include "platform/paths.hpp"
#include "shared/private_file.hpp"
#include "shared/process.hpp"
#include "shared/text.hpp"

#include <fcntl.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

namespace native_host {
namespace {

using shared::Json;
using shared::member;

/// Starts the engine found at `location` detached (own session, so it outlives the bridge),
/// its output replacing the log in the per-user temporary folder. The log is opened without
/// following a link planted at its name; when it cannot be opened the server still starts,
/// unlogged. A server that cannot be started is not an error: the caller's second look
/// reports it.
void start_engine(const std::filesystem::path& location) {
    shared::DetachedOptions output;
    if (const auto dir = platform::temp_dir()) {
        if (auto log = shared::open_for_rewrite_nofollow(*dir / "orvane-ollama-serve.log")) {
            output.err = shared::UniqueFd(::fcntl(log->get(), F_DUPFD_CLOEXEC, 0));
            output.out = std::move(*log);
        }
    }
    (void)shared::spawn_detached(engine_start_command(location), std::move(output));
}

/// The checks generate and embed share, in the order their errors take precedence.
std::expected<void, std::string> check_model_call(std::optional<std::string_view> model, std::optional<std::string_view> prompt) {
    if (!model) return std::unexpected(std::string("missing args.model"));
    if (!valid_model_name(*model)) return std::unexpected(std::string("invalid model name"));
    if (!prompt) return std::unexpected(std::string("missing args.prompt"));
    if (!engine_reachable()) return std::unexpected(std::string("local AI engine isn't running"));
    return {};
}

/// Compact body with members in ascending name order, as the engine receives it.
std::expected<Json, std::string> call_engine(std::string_view endpoint, const Json& body, const EngineCall& call) {
    auto text = shared::dump_compact(body);
    if (!text) return std::unexpected(text.error());
    return post_to_engine(fmt::format("{}{}", ollama_base_url, endpoint), *text, call);
}

Json tag_list(const Json& answer) {
    Json models = Json::array();
    const Json* listed = member(answer, "models");
    if (listed == nullptr || !listed->is_array()) return models;
    for (const Json& element : *listed) {
        const Json* name = member(element, "name");
        if (name == nullptr || !name->is_string()) name = member(element, "model");
        if (name == nullptr || !name->is_string()) continue;
        // Only a whole number counts as a size; 1.5e9 is written as a fraction and gives 0.
        const Json* size = member(element, "size");
        const std::uint64_t size_bytes = size != nullptr && size->is_number_unsigned() ? size->get<std::uint64_t>() : 0;
        models.push_back(Json{{"name", *name}, {"sizeBytes", size_bytes}});
    }
    return models;
}

}  // namespace

Json ollama_status() {
    const bool running = engine_reachable();
    const auto presence = ollama_installed();
    return Json{
        {"installed", presence.installed || running},
        {"running", running},
        {"version", presence.version ? Json(*presence.version) : Json(nullptr)},
    };
}

Json ollama_ensure() {
    if (engine_reachable()) return Json{{"installed", true}, {"running", true}};
    const auto presence = ollama_installed();
    if (!presence.installed || !presence.location) return Json{{"installed", false}, {"running", false}};
    start_engine(*presence.location);
    // One fixed wait and one more look; a server that needs longer shows up on the next call.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    return Json{{"installed", true}, {"running", engine_reachable()}};
}

std::expected<Json, std::string> ollama_tags() {
    Json result = Json::object();
    result["models"] = Json::array();
    if (!engine_reachable()) return result;
    // Only the output matters: a failed request shows up as output that does not parse. A
    // silent engine, or one whose list passes the cap, is the exception: it is reported, not
    // mistaken for one without models.
    const auto out = call_curl({fmt::format("{}/api/tags", ollama_base_url)}, {}, tags_call);
    if (!out) {
        if (engine_misbehaved(out.error())) return std::unexpected(out.error());
        return result;
    }
    if (const auto answer = shared::parse_json(*out)) result["models"] = tag_list(*answer);
    return result;
}

std::expected<Json, std::string> ollama_generate(std::optional<std::string_view> model, std::optional<std::string_view> prompt) {
    if (auto checked = check_model_call(model, prompt); !checked) return std::unexpected(checked.error());
    const auto answer = call_engine("/api/generate", Json{{"model", *model}, {"prompt", *prompt}, {"stream", false}}, generate_call);
    if (!answer) return std::unexpected(answer.error());
    const Json* response = member(*answer, "response");
    std::string_view text;
    if (response != nullptr && response->is_string()) text = response->get_ref<const std::string&>();
    return Json{{"text", shared::trim(text)}};
}

std::expected<Json, std::string> ollama_embed(std::optional<std::string_view> model, std::optional<std::string_view> prompt) {
    if (auto checked = check_model_call(model, prompt); !checked) return std::unexpected(checked.error());
    const auto answer = call_engine("/api/embeddings", Json{{"model", *model}, {"prompt", *prompt}}, embed_call);
    if (!answer) return std::unexpected(answer.error());
    const Json* embedding = member(*answer, "embedding");
    Json result = Json::object();
    result["embedding"] = embedding != nullptr ? *embedding : Json::array();
    return result;
}

std::vector<std::string> engine_start_command(const std::filesystem::path& location) {
    if (location.extension() == ".app") return platform::open_bundle_command(location);
    return {location.string(), "serve"};
}

}  // namespace native_host
