// The system and application methods through the real binary, as the extension calls them.
#include "native_host/system_methods.hpp"

#include "shared/json/json.hpp"
#include "support/bridge_exchange.hpp"
#include "support/helper_process.hpp"
#include "support/image_fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/stand_in.hpp"
#include "support/temp_dir.hpp"
#include "shared/version.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using shared::Json;
using testing::ElementsAre;
using testing::StartsWith;
namespace fs = std::filesystem;

TEST(Base64, Rfc4648TestVectorsAndEveryByte) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) EXPECT_EQ(native_host::b64_encode(plain), encoded) << plain;
    EXPECT_EQ(native_host::b64_encode(std::string("\x00\xff\xfe\x3e\x3f", 5)), "AP/+Pj8=");
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const auto encoded = native_host::b64_encode(all);
    EXPECT_EQ(encoded.size(), 344u);
    EXPECT_THAT(encoded,
                StartsWith("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q"));
    EXPECT_THAT(encoded, testing::EndsWith("8PHy8/T19vf4+fr7/P3+/w=="));
}

namespace {

/// Sends the requests in one bridge process and returns the parsed replies.
std::vector<Json> replies(const std::vector<std::string>& bodies, shared::ChildProcess::Options options = {}) {
    auto exchange = test_support::exchange_with_bridge(bodies, std::move(options));
    EXPECT_TRUE(exchange.only_frames) << "standard output carries nothing but frames";
    return std::move(exchange.replies);
}

Json reply(const std::string& body, shared::ChildProcess::Options options = {}) {
    const auto all = replies({body}, std::move(options));
    return all.size() == 1 ? all[0] : Json();
}

std::string base64_decode(std::string_view text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char ch : text) {
        if (ch == '=') break;
        bits = bits << 6 | static_cast<std::uint32_t>(alphabet.find(ch));
        if ((count += 6) >= 8) out += static_cast<char>(bits >> (count -= 8) & 0xff);
    }
    return out;
}

/// Desktop entries and icons in fresh XDG folders that the helper process inherits.
class BridgeApps : public testing::Test {
protected:
    // Image tools find file types through the MIME database in the data folders, as on any desktop.
    void SetUp() override {
        fs::create_directories(dir / "sys");
        fs::create_directory_symlink("/usr/share/mime", dir / "sys/mime");
    }
    void put(const std::string& relative, std::string_view text) const { test_support::write_text(dir / relative, text); }

    test_support::TempDir dir;
    test_support::ScopedEnv data_home{"XDG_DATA_HOME", (dir / "home").string()};
    test_support::ScopedEnv data_dirs{"XDG_DATA_DIRS", (dir / "sys").string()};
};

}  // namespace

TEST(BridgeSystemInfo, ReportsTheMachine) {
    const auto answer = reply(R"({"id":1,"method":"systemInfo","args":{"ignored":true}})");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const auto& result = answer["result"];
    EXPECT_EQ(result["platform"], "linux");
    EXPECT_GT(result["totalRamBytes"].get<std::uint64_t>(), 0u);
    EXPECT_GT(result["freeDiskBytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(result.size(), 3u);
}

TEST(BridgeSystemInfo, DfRunsOnHomeThenUserprofileThenTheCurrentFolder) {
    test_support::StandInTools tools;
    tools.add("df", "printf 'Filesystem 1024-blocks Used Available Capacity Mounted on\\n/dev/x 9 1 8 11%% /\\n'");
    const auto home = reply(R"({"method":"systemInfo"})", {.env_overrides = {"HOME=/home/someone"}});
    EXPECT_EQ(home["result"]["freeDiskBytes"], 8 * 1024);
    (void)reply(R"({"method":"systemInfo"})", {.env_overrides = {"USERPROFILE=C:/Users/x"}, .env_removals = {"HOME"}});
    (void)reply(R"({"method":"systemInfo"})", {.env_removals = {"HOME", "USERPROFILE"}});
    EXPECT_THAT(tools.calls("df"),
                ElementsAre(ElementsAre("-kP", "/home/someone"), ElementsAre("-kP", "C:/Users/x"), ElementsAre("-kP", ".")));
}

TEST_F(BridgeApps, ListAppsAnswersTheSortedNames) {
    put("home/applications/b.desktop", "[Desktop Entry]\nType=Application\nName=Beta\n");
    put("sys/applications/a.desktop", "[Desktop Entry]\nType=Application\nName=alpha\n");
    put("sys/applications/c.desktop", "[Desktop Entry]\nType=Application\nName=Beta\n");
    EXPECT_EQ(reply(R"({"id":7,"method":"listApps"})").dump(),
              R"({"id":7,"ok":true,"result":{"apps":[{"name":"Beta"},{"name":"alpha"}]}})");
    fs::remove_all(dir / "home");
    fs::remove_all(dir / "sys");
    EXPECT_EQ(reply(R"({"method":"listApps","args":null})")["result"].dump(), R"({"apps":[]})");
}

TEST_F(BridgeApps, LaunchAppChecksTheTargetAndKeepsTheLaunchersOutputOffTheChannel) {
    const struct {
        const char* request;
        const char* error;
    } failures[] = {
        {R"({"method":"launchApp"})", "launchApp failed: missing args.target"},
        {R"({"method":"launchApp","args":{"target":42}})", "launchApp failed: missing args.target"},
        {R"({"method":"launchApp","args":["target"]})", "launchApp failed: missing args.target"},
        {R"({"method":"launchApp","args":{"target":" \t\u2003"}})", "launchApp failed: empty target"},
        {R"({"method":"launchApp","args":{"target":"No Such App"}})", "launchApp failed: application not found"},
        {R"({"method":"getAppIcon","args":{"target":""}})", "getAppIcon failed: empty target"},
        {R"({"method":"getAppIcon","args":{}})", "getAppIcon failed: missing args.target"},
        {R"({"method":"getAppIcon","args":{"target":"No Such App"}})", "getAppIcon failed: application not found"},
    };
    for (const auto& f : failures) {
        const auto answer = reply(f.request);
        EXPECT_EQ(answer["ok"], false) << f.request;
        EXPECT_EQ(answer["error"], f.error) << f.request;
    }

    // The launched program prints on the standard output it inherits; the bridge's channel
    // must still carry exactly one frame per request.
    const auto marker = dir / "marker";
    put("home/applications/noisy.desktop",
        fmt::format("[Desktop Entry]\nType=Application\nName=Noisy\nExec=sh -c \"echo NOISE; echo started > {}\"\n", marker.string()));
    const auto answers = replies({R"({"id":1,"method":"launchApp","args":{"target":"Noisy"}})", R"({"id":2,"method":"ping"})"});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0]["ok"], true) << answers[0].dump();
    EXPECT_GT(answers[0]["result"]["pid"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(answers[1]["result"]["version"], shared::version_text);
    std::string text;
    for (int i = 0; i < 600 && !(text = test_support::read_text(marker)).ends_with('\n'); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(text, "started\n");
}

TEST_F(BridgeApps, GetAppIconAnswersAPngDataUrl) {
    put("home/applications/org.example.Paint.desktop", "[Desktop Entry]\nType=Application\nName=Paint\nIcon=paint\n");
    put("sys/icons/hicolor/256x256/apps/paint.xpm", test_support::xpm_image(256, 200));
    const auto answer = reply(R"({"id":3,"method":"getAppIcon","args":{"target":"org.example.Paint"}})");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const auto url = answer["result"]["dataUrl"].get<std::string>();
    ASSERT_THAT(url, StartsWith("data:image/png;base64,"));
    const auto image = test_support::decode_image(base64_decode(std::string_view(url).substr(22)));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->format, "PNG");
    EXPECT_EQ(image->width, 128);
    EXPECT_EQ(image->height, 100);
}

TEST(BridgePickFolder, TitleCancelAndChosenFolder) {
    test_support::StandInTools tools;
    tools.add("zenity", "if [ \"$3\" = '--title=Cancel me' ]; then exit 1; fi; printf '/home/me/My Music\\n'");
    EXPECT_EQ(reply(R"({"id":4,"method":"pickFolder","args":{"title":"Music \"library\""}})").dump(),
              R"({"id":4,"ok":true,"result":{"canceled":false,"path":"/home/me/My Music"}})");
    EXPECT_EQ(reply(R"({"id":5,"method":"pickFolder","args":{"title":"Cancel me"}})").dump(),
              R"({"id":5,"ok":true,"result":{"canceled":true}})");
    EXPECT_EQ(reply(R"({"method":"pickFolder","args":{"title":7}})")["result"]["canceled"], false);
    EXPECT_THAT(tools.calls("zenity"), ElementsAre(ElementsAre("--file-selection", "--directory", "--title=Music \"library\""),
                                                   ElementsAre("--file-selection", "--directory", "--title=Cancel me"),
                                                   ElementsAre("--file-selection", "--directory", "--title=Choose a folder")));
}

TEST(BridgePickFolder, AMissingChooserIsAWrappedSpawnError) {
    test_support::StandInTools tools;
    const auto answer = reply(R"({"id":6,"method":"pickFolder"})", {.env_overrides = {"PATH=" + tools.dir().string()}});
    EXPECT_EQ(answer["ok"], false);
    EXPECT_THAT(answer["error"].get<std::string>(), StartsWith("pickFolder failed: zenity spawn: "));
}
