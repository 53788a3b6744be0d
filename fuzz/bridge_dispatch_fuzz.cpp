// Every bridge method with arbitrary arguments, inside the fixture home. The first byte picks
// the method, the rest is the JSON text of `args`. Each call must give a well-formed reply
// that echoes the id, and nothing outside the user-data roots may change.
//
// "$HOME" in the arguments stands for the fixture home's path.
//
// Methods whose paths are the user's own choice by design (a media scan or plan may name any
// folder the user can reach) get only arguments whose paths stay inside the fixture home, so
// that the fuzzer exercises them without reaching the machine it runs on.

#include "media_organize/path_text.hpp"
#include "native_host/method_table.hpp"
#include "support/fixture.hpp"
#include "support/replies.hpp"

#include <fmt/format.h>

namespace {

using shared::Json;

bool path_member_stays_home(const Json& object, const char* key) {
    if (!object.is_object()) return true;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return true;
    const auto& text = it->get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos) return true;  // refused before any file is touched
    const auto path = media_organize::resolve_user_path(text);
    return path && fuzz_support::Fixture::get().resolves_inside_home(*path);
}

/// Whether a call of `method` with `args` may only touch the fixture home.
bool stays_home(std::string_view method, const Json& args) {
    if (method == "mediaInventory") return path_member_stays_home(args, "path");
    if (method != "mediaApply") return true;
    if (!path_member_stays_home(args, "libraryRoot") || !args.is_object()) return false;
    const auto ops = args.find("ops");
    if (ops == args.end() || !ops->is_array()) return true;
    const std::string root = args.contains("libraryRoot") && args["libraryRoot"].is_string() ? args["libraryRoot"].get<std::string>() : "";
    for (const Json& op : *ops) {
        if (!path_member_stays_home(op, "from")) return false;
        // "to" is joined to the library root, so it is checked as that join.
        if (op.is_object() && op.contains("to") && op["to"].is_string()) {
            const Json joined{{"to", (std::filesystem::path(root.empty() ? "." : root) / op["to"].get<std::string>()).string()}};
            if (!path_member_stays_home(joined, "to")) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const auto methods = native_host::method_table();
    const std::string_view method = methods[data[0] % methods.size()].name;
    const auto& fixture = fuzz_support::Fixture::get();
    Json args;  // null: no arguments
    if (size > 1) {
        auto parsed = shared::parse_json(fixture.with_home({reinterpret_cast<const char*>(data + 1), size - 1}));
        if (!parsed) return -1;  // request reading has a harness of its own
        args = std::move(*parsed);
    }
    if (!stays_home(method, args)) return -1;

    fixture.reset_home();
    constexpr std::uint64_t id = 77;
    auto response = native_host::dispatch(native_host::Request{id, std::string(method), std::move(args), std::nullopt});
    auto text = native_host::serialize_response(response);
    if (!text) fuzz_support::fail(fmt::format("{}: the reply cannot be written: {}", method, text.error()));
    const Json reply = fuzz_support::check_bridge_reply(*text);
    if (!reply.contains("id") || reply["id"] != id) fuzz_support::fail(fmt::format("{}: the reply lost the id", method));
    fixture.check_sentinel();
    return 0;
}
