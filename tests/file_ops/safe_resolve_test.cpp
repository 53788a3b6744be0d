// Confinement to the user-data roots, tried from every direction a path can take out of them.
#include "file_ops/safe_resolve.hpp"

#include "support/fake_home.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <variant>

using file_ops::Existence;
using file_ops::safe_resolve;
using test_support::FakeHome;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view outside_prefix =
    "path is outside the allowed user-data roots (Desktop, Documents, Downloads, Pictures, Movies, Music, Public): ";

class SafeResolve : public testing::Test {
protected:
    void SetUp() override {
        for (const char* dir : {"Desktop", "Documents/sub", "Downloads", ".ssh", "Desktop2"}) fs::create_directories(home / dir);
        test_support::write_text(home / "Documents/file.txt", "x");
        test_support::write_text(home / ".ssh/id", "secret");
        fs::create_directories(home.outside("elsewhere"));
        fs::create_directory_symlink(home / ".ssh", home / "Documents/escape");
        fs::create_directory_symlink("../../.ssh", home / "Documents/sub/relative-escape");
        fs::create_directory_symlink(home / "Downloads", home / "Documents/to-downloads");
        fs::create_symlink(home.outside("elsewhere/nothing-yet"), home / "Documents/dangling");
    }

    [[nodiscard]] std::string at(std::string_view rest) const { return (home / rest).string(); }

    FakeHome home;
};

/// Either the resolved path or the exact error text.
using Expected = std::variant<fs::path, std::string>;

void expect_resolves(std::string_view text, Existence existence, const Expected& expected) {
    const auto got = safe_resolve(text, existence);
    if (const auto* path = std::get_if<fs::path>(&expected)) {
        ASSERT_TRUE(got) << text << ": " << got.error();
        EXPECT_EQ(*got, *path) << text;
    } else {
        ASSERT_FALSE(got) << text << " resolved to " << *got;
        EXPECT_EQ(got.error(), std::get<std::string>(expected)) << text;
    }
}

}  // namespace

TEST_F(SafeResolve, RootsAndPathsInsideThemAreAccepted) {
    const struct {
        std::string text;
        Existence existence;
        fs::path expected;
    } cases[] = {
        {"~/Desktop", Existence::required, home / "Desktop"},
        {"~/Documents/file.txt", Existence::required, home / "Documents/file.txt"},
        {at("Documents/file.txt"), Existence::required, home / "Documents/file.txt"},
        {"~/Documents/sub/../file.txt", Existence::required, home / "Documents/file.txt"},
        {"~/Documents/to-downloads", Existence::required, home / "Downloads"},
        {"~/Documents/new", Existence::may_be_new, home / "Documents/new"},
        {"~/Documents/new/", Existence::may_be_new, home / "Documents/new"},
        {"~/Documents/new/.", Existence::may_be_new, home / "Documents/new"},
        {"~/Documents/to-downloads/new", Existence::may_be_new, home / "Downloads/new"},
        {"~/Music", Existence::may_be_new, home / "Music"},
        // A dangling link is not followed for a new path: the result is the link's own name,
        // which lies inside the root (the operations then refuse to replace it).
        {"~/Documents/dangling", Existence::may_be_new, home / "Documents/dangling"},
    };
    for (const auto& c : cases) expect_resolves(c.text, c.existence, c.expected);
}

TEST_F(SafeResolve, EveryWayOutIsRefused) {
    const std::string outside(outside_prefix);
    const auto elsewhere = home.outside("elsewhere");
    const struct {
        std::string text;
        Existence existence;
        std::string error;
    } cases[] = {
        {"~", Existence::required, outside + home.path().string()},
        {"~/", Existence::required, outside + home.path().string()},
        {"~/Desktop2", Existence::required, outside + at("Desktop2")},
        {"~/Desktop2/x", Existence::may_be_new, outside + at("Desktop2/x")},
        {"~/Documents/../.ssh", Existence::required, outside + at(".ssh")},
        {"~/Documents/../.ssh/id", Existence::required, outside + at(".ssh/id")},
        {"~/Documents/..", Existence::required, outside + home.path().string()},
        {"~/Documents/../.ssh/new", Existence::may_be_new, outside + at(".ssh/new")},
        {"~/Documents/escape", Existence::required, outside + at(".ssh")},
        {"~/Documents/escape/id", Existence::required, outside + at(".ssh/id")},
        {"~/Documents/escape/new", Existence::may_be_new, outside + at(".ssh/new")},
        {"~/Documents/sub/relative-escape/id", Existence::required, outside + at(".ssh/id")},
        {"~/Desktop/../../elsewhere", Existence::required, outside + elsewhere.string()},
        {"~//" + elsewhere.string().substr(1), Existence::required, outside + elsewhere.string()},
        {"/proc/self/root" + at(".ssh/id"), Existence::required, outside + at(".ssh/id")},
        {"/", Existence::required, outside + "/"},
        {elsewhere.string() + "/new", Existence::may_be_new, outside + elsewhere.string() + "/new"},
    };
    for (const auto& c : cases) expect_resolves(c.text, c.existence, c.error);
}

TEST_F(SafeResolve, MalformedAndMissingPathsGetTheirOwnErrors) {
    const struct {
        std::string text;
        Existence existence;
        std::string error;
    } cases[] = {
        {"", Existence::required, "path is empty"},
        {"", Existence::may_be_new, "path is empty"},
        {std::string("~/Desktop\0/../../.ssh/id", 24), Existence::required, "path contains a NUL character"},
        {std::string("~/Documents/new\0", 16), Existence::may_be_new, "path contains a NUL character"},
        {"~/Documents/missing", Existence::required, "path does not exist: " + at("Documents/missing")},
        {"~/Documents/dangling", Existence::required, "path does not exist: " + at("Documents/dangling")},
        {"~/Documents/a/b", Existence::may_be_new, "canonicalize parent " + at("Documents/a") + ": No such file or directory"},
        {"~/Documents/missing/..", Existence::may_be_new, "path has no leaf: " + at("Documents/missing/..")},
        // A tilde followed by a user name is an ordinary relative name.
        {"~root/Desktop", Existence::required, "path does not exist: ~root/Desktop"},
    };
    for (const auto& c : cases) expect_resolves(c.text, c.existence, c.error);
}

TEST(SafeResolveHome, ARootThatIsALinkLeadsOutsideAndIsRefused) {
    FakeHome home;
    const auto real_documents = home.outside("real-documents");
    fs::create_directories(real_documents / "inner");
    fs::create_directory_symlink(real_documents, home / "Documents");
    for (const auto& [text, existence] : {std::pair{"~/Documents", Existence::required},
                                          {"~/Documents/inner", Existence::required},
                                          {"~/Documents/new", Existence::may_be_new}}) {
        const auto got = safe_resolve(text, existence);
        ASSERT_FALSE(got) << text;
        EXPECT_TRUE(got.error().starts_with(outside_prefix)) << got.error();
        EXPECT_NE(got.error().find(real_documents.string()), std::string::npos) << got.error();
    }
}

TEST(SafeResolveHome, HomeIsReadEveryTimeAndUsedAsWritten) {
    test_support::TempDir dir;
    fs::create_directories(fs::canonical(dir.path()) / "Desktop");
    const auto desktop = fs::canonical(dir.path()) / "Desktop";
    {
        test_support::ScopedEnv home("HOME", fs::canonical(dir.path()).string() + "/");
        EXPECT_EQ(safe_resolve("~/Desktop", Existence::required).value(), desktop);
    }
    {
        test_support::ScopedEnv home("HOME", std::nullopt);
        EXPECT_EQ(safe_resolve("~/Desktop", Existence::required).error(), "HOME environment variable not set");
        EXPECT_EQ(safe_resolve("~", Existence::required).error(), "HOME environment variable not set");
        // Without a tilde the path resolves, and confinement then needs HOME.
        EXPECT_EQ(safe_resolve(desktop.string(), Existence::required).error(), "HOME environment variable not set");
    }
}

TEST(SafeResolveHome, PathsAreShownAsTextWhenTheyAreNotUtf8) {
    FakeHome home;
    const std::string name = "caf\xE9";
    fs::create_directories(home / "Documents" / name);
    EXPECT_EQ(safe_resolve("~/Documents/" + name, Existence::required).value(), home / "Documents" / name);
    const auto refused = safe_resolve("~/" + name, Existence::may_be_new);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::string(outside_prefix) + (home / "caf\xEF\xBF\xBD").string());
}
