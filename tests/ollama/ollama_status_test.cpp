// ollamaStatus and ollamaEnsure through the real bridge: presence, reachability and starting
// the engine detached.
#include "ollama_fixture.hpp"

#include "native_host/ollama_client.hpp"
#include "native_host/ollama_methods.hpp"
#include "support/loopback_listener.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <fmt/format.h>

using namespace ollama_test;
using test_support::read_text;
using test_support::write_text;
using testing::HasSubstr;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// The error_code overload makes an unreadable location count as absent instead of throwing.
bool installed_outside_path() {
    return std::ranges::any_of(native_host::ollama_install_locations, [](std::string_view p) {
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    });
}

class OllamaStatus : public OllamaBridgeTest {};

// With no ollama on the search path and no listener, status reports a null version. Ensure starts
// nothing: no serve log appears and no child process is left.
TEST_F(OllamaStatus, NothingInstalledAndNothingListeningStartsNothing) {
    if (installed_outside_path()) GTEST_SKIP() << "an Ollama installation exists on this machine";
    const auto path = empty_path();
    EXPECT_EQ(result("ollamaStatus", nullptr, {path}), (Json{{"installed", false}, {"running", false}, {"version", nullptr}}));
    EXPECT_EQ(result("ollamaEnsure", nullptr, {path}), (Json{{"installed", false}, {"running", false}}));
    EXPECT_FALSE(std::filesystem::exists(serve_log()));
    EXPECT_TRUE(test_support::child_processes().empty());
}

// The version is ollama's standard output trimmed of surrounding white space, with invalid bytes
// replaced by U+FFFD (EF BF BD). A clean exit with no output gives "", which still counts as
// installed. A non-zero exit gives null even when something was printed.
TEST_F(OllamaStatus, VersionIsWhatOllamaPrintsTrimmed) {
    struct Case {
        std::string script;
        Json version;
    };
    const std::vector<Case> cases{
        {R"(printf ' \n ollama version is 0.5.7\n\n')", "ollama version is 0.5.7"},
        {R"(printf 'ollama version \377 1')", "ollama version \xEF\xBF\xBD 1"},  // invalid byte replaced
        {"exit 0", ""},
        {"echo 'ollama version is 0.5.7'; exit 2", nullptr},  // failed: no version
    };
    for (const auto& c : cases) {
        tools.add("ollama", c.script);
        const auto status = result("ollamaStatus");
        EXPECT_EQ(status["version"], c.version) << c.script;
        EXPECT_EQ(status["installed"], !c.version.is_null() || installed_outside_path()) << c.script;
        EXPECT_EQ(status["running"], false);
    }
    // Each status call runs `ollama --version` exactly once.
    EXPECT_EQ(tools.calls("ollama"), Calls(cases.size(), std::vector<std::string>{"--version"}));
}

TEST_F(OllamaStatus, AnyListenerCountsAsRunningAndInstalled) {
    // Something that is not the engine at all, listening on the engine's port.
    const test_support::LoopbackListener listener(11434);
    ASSERT_TRUE(listener.listening()) << "cannot listen on 127.0.0.1:11434";
    tools.add("ollama", "exit 1");
    EXPECT_EQ(result("ollamaStatus"), (Json{{"installed", true}, {"running", true}, {"version", nullptr}}));
    EXPECT_EQ(result("ollamaEnsure"), (Json{{"installed", true}, {"running", true}}));
    // Status always asks `ollama`; ensure does not once the port answers.
    EXPECT_EQ(tools.calls("ollama"), Calls{{"--version"}});
}

// Ensure asks for the version, then runs `ollama serve`, whose script execs the test engine. That
// engine keeps serving after the bridge that started it has exited.
TEST_F(OllamaStatus, EnsureStartsOllamaServeWhichListensAfterTheBridgeHasGone) {
    const test_support::TempDir served;
    tools.add("ollama", fmt::format("case \"$1\" in\n"
                                    "  --version) echo 'ollama version is 0.5.7' ;;\n"
                                    "  serve) echo 'serve starting'; exec {} ;;\n"
                                    "esac",
                                    test_support::StandInEngine::command_line(served.path())));
    // A longer earlier log shows that the serve log is truncated on each start instead of
    // overwritten in place.
    write_text(serve_log(), "a log from an earlier start that is far longer than the new one\n");

    EXPECT_EQ(result("ollamaEnsure"), (Json{{"installed", true}, {"running", true}}));
    EXPECT_EQ(tools.calls("ollama"), (Calls{{"--version"}, {"serve"}}));

    // The bridge process has ended; the server it started answers the next bridge.
    EXPECT_EQ(result("ollamaTags"), (Json{{"models", Json::array()}}));
    const auto received = test_support::recorded_requests(served.path());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "/api/tags");
    // The log gathers both the serve script's output and the engine's own listening line.
    EXPECT_EQ(read_text(serve_log()), "serve starting\nstand-in engine listening on 127.0.0.1:11434\n");
    EXPECT_EQ(result("ollamaStatus"), (Json{{"installed", true}, {"running", true}, {"version", "ollama version is 0.5.7"}}));
}

// Ensure reports a launch failure as not running rather than as an error.
TEST_F(OllamaStatus, EnsureWhoseServerCannotBeStartedReportsNotRunning) {
    // `ollama` answers --version and then is gone, so `ollama serve` cannot be started.
    tools.add("ollama", "echo 'ollama version is 0.5.7'; rm -f -- \"$0\"");
    EXPECT_EQ(result("ollamaEnsure"), (Json{{"installed", true}, {"running", false}}));
    EXPECT_EQ(tools.calls("ollama"), Calls{{"--version"}});
}

TEST_F(OllamaStatus, EnsureWritesNoLogThroughALinkPlantedAtItsName) {
    const auto victim = tmp / "victim";
    write_text(victim, "precious");
    std::filesystem::create_symlink(victim, serve_log());
    // The serve script touches this marker, so the test can wait for the detached server to finish
    // before checking the link's target.
    const auto finished = tmp / "serve-finished";
    tools.add("ollama", fmt::format("case \"$1\" in\n"
                                    "  --version) echo 'ollama version is 0.5.7' ;;\n"
                                    "  serve) echo 'serve output'; echo 'serve error' >&2; touch '{}' ;;\n"
                                    "esac",
                                    finished.string()));

    // The serve script never listens, so ensure reports not running.
    EXPECT_EQ(result("ollamaEnsure"), (Json{{"installed", true}, {"running", false}}));
    // The server is still started, with its output discarded.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(finished); }));
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(serve_log()));
}

// With no ollama on the search path, presence is decided by the first existing location. A plain
// file and a directory both count, and no version is known. A list holding only missing paths
// means not installed.
TEST(OllamaPresence, FirstExistingInstallLocationMeansInstalledWithoutVersion) {
    const test_support::TempDir dir;
    test_support::write_text(dir / "bin/ollama", "");
    std::filesystem::create_directories(dir / "Ollama.app");
    const std::string missing = (dir / "missing").string(), file = (dir / "bin/ollama").string(), app = (dir / "Ollama.app").string();
    // setenv changes the whole process's environment, so PATH is saved here and put back for later
    // tests.
    const auto saved_path = std::string(std::getenv("PATH"));
    ::setenv("PATH", (dir / "no-tools").c_str(), 1);  // `ollama --version` cannot run

    for (const auto& locations : {std::vector<std::string_view>{missing, file, app}, std::vector<std::string_view>{missing, app}}) {
        const auto presence = native_host::ollama_installed(locations);
        EXPECT_TRUE(presence.installed);
        EXPECT_EQ(presence.version, std::nullopt);
    }
    EXPECT_FALSE(native_host::ollama_installed(std::vector<std::string_view>{missing}).installed);
    ::setenv("PATH", saved_path.c_str(), 1);
}

// A browser started from the Dock gives its hosts PATH=/usr/bin:/bin:/usr/sbin:/sbin, where
// `ollama` is not: the engine is started from where the installation check found it, by full
// path, and never by a name the search path resolves differently.
TEST(OllamaPresence, TheEngineStartsFromWhereTheCheckFoundIt) {
    const test_support::TempDir dir;
    const auto installed = dir / "homebrew/bin/ollama", bundle = dir / "Applications/Ollama.app";
    test_support::write_text(installed, "");
    std::filesystem::create_directories(bundle);
    const std::string installed_text = installed.string(), bundle_text = bundle.string(), missing_text = (dir / "missing").string();
    const auto saved_path = std::string(std::getenv("PATH"));
    ::setenv("PATH", "/usr/bin:/bin:/usr/sbin:/sbin", 1);
    // An empty location list leaves only the search path to decide. If the system path already
    // finds ollama, the cases below cannot be controlled, so PATH is restored and the test
    // skipped.
    if (native_host::ollama_installed(std::vector<std::string_view>{}).installed) {
        ::setenv("PATH", saved_path.c_str(), 1);
        GTEST_SKIP() << "an `ollama` program is on the system's own search path";
    }

    struct Case {
        std::vector<std::string_view> locations;
        std::vector<std::string> start;
    };
    // A program location starts as "<path> serve", and an app bundle through "open -a <bundle>".
    // In the first case the program is listed before the bundle and wins.
    const std::vector<Case> cases{
        {{installed_text, bundle_text}, {installed_text, "serve"}},
        {{missing_text, bundle_text}, {"open", "-a", bundle_text}},
    };
    for (const auto& c : cases) {
        const auto presence = native_host::ollama_installed(c.locations);
        // Fatal check, so the location can be dereferenced on the next line.
        ASSERT_TRUE(presence.installed && presence.location) << c.start[0];
        EXPECT_EQ(native_host::engine_start_command(*presence.location), c.start);
    }
    ::setenv("PATH", saved_path.c_str(), 1);
}

// A program found through the search path is recorded by its full path in the tools folder, and
// the start command uses that path rather than the bare name.
TEST(OllamaPresence, AProgramOnTheSearchPathIsRememberedByItsFullPath) {
    test_support::StandInTools tools;  // its folder goes first on PATH
    tools.add("ollama", "echo 'ollama version is 0.5.7'");
    const auto presence = native_host::ollama_installed(std::vector<std::string_view>{});
    EXPECT_EQ(presence.version, "ollama version is 0.5.7");
    ASSERT_TRUE(presence.location);
    EXPECT_EQ(*presence.location, tools.dir() / "ollama");
    EXPECT_EQ(native_host::engine_start_command(*presence.location),
              (std::vector<std::string>{(tools.dir() / "ollama").string(), "serve"}));
}

}  // namespace
