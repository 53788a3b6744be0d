// The method table reads every request's `args`: each row's argument errors, called in-process
// (none of these requests reaches a file, a folder chooser or the engine).
#include "native_host/method_table.hpp"

#include <gtest/gtest.h>

using shared::Json;

namespace {

const native_host::MethodRow& row(std::string_view name) {
    for (const auto& candidate : native_host::method_table()) {
        if (candidate.name == name) return candidate;
    }
    throw std::runtime_error("no such method");
}

std::string error_of(std::string_view method, const Json& args) {
    const auto result = row(method).call(args);
    EXPECT_FALSE(result) << method << " " << args.dump();
    return result ? std::string() : result.error();
}

}  // namespace

TEST(MethodArgs, EachMissingOrMistypedMemberIsNamed) {
    const struct {
        std::string_view method;
        Json args;
        std::string error;
    } cases[] = {
        {"fileOps", nullptr, "missing args.action"},
        {"fileOps", Json::array(), "missing args.action"},
        {"fileOps", {{"action", 3}}, "missing args.action"},
        {"fileOps", {{"action", "LIST"}, {"path", "~/Desktop"}}, "Unknown fileOps action: LIST"},
        {"fileOps", {{"action", "list "}}, "Unknown fileOps action: list "},
        {"fileOps", {{"action", "list"}}, "missing args.path"},
        {"fileOps", {{"action", "info"}, {"path", 1}}, "missing args.path"},
        {"fileOps", {{"action", "mkdir"}, {"path", nullptr}}, "missing args.path"},
        {"fileOps", {{"action", "delete"}}, "missing args.path"},
        {"fileOps", {{"action", "move"}, {"to", "~/Desktop/x"}}, "missing args.from"},
        {"fileOps", {{"action", "move"}, {"from", "~/Desktop/x"}}, "missing args.to"},
        {"fileOps", {{"action", "list"}, {"path", "~/Desktop"}, {"offset", -1}}, "args.offset must be a whole number of at least 0"},
        {"fileOps", {{"action", "list"}, {"path", "~/Desktop"}, {"limit", 2.5}}, "args.limit must be a whole number of at least 0"},
        {"fileOps", {{"action", "list"}, {"path", "~/Desktop"}, {"limit", 0u}}, "args.limit must be at least 1"},
        {"fileOps", {{"action", "list"}, {"path", "~/Desktop"}, {"offset", 5u}, {"limit", 0.0}}, "args.limit must be at least 1"},
        {"mediaInventoryResult", {{"offset", "3"}}, "args.offset must be a whole number of at least 0"},
        {"mediaInventoryResult", {{"limit", 0u}}, "args.limit must be at least 1"},
        {"launchApp", Json::object(), "missing args.target"},
        {"launchApp", {{"target", " "}}, "empty target"},
        {"getAppIcon", {{"target", true}}, "missing args.target"},
        {"ollamaPull", Json::object(), "missing args.model"},
        {"ollamaGenerate", {{"prompt", "hi"}}, "missing args.model"},
        {"ollamaEmbed", {{"model", "m"}}, "missing args.prompt"},
        {"mediaApply", Json::object(), "no operations to apply"},
        {"mediaApply", {{"ops", {{"action", "move"}}}}, "no operations to apply"},  // an object is no list
        {"mediaApply", {{"ops", Json::array({{{"action", "move"}, {"from", "~/a"}, {"to", "b"}}})}}, "missing library root"},
        {"mediaApply", {{"ops", Json::array({{{"action", "copy"}}})}, {"libraryRoot", ""}}, "missing library root"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.method, c.args), c.error) << c.method << " " << c.args.dump();
}
