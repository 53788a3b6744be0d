// fileOps through the real binary, as the extension reaches it.
#include "support/bridge_exchange.hpp"
#include "support/helper_process.hpp"
#include "support/temp_dir.hpp"

#include "shared/json/json.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using shared::Json;
using test_support::read_text;
using test_support::write_text;

namespace fs = std::filesystem;

namespace {

/// A home folder that only the helper's environment names.
class FileOpsBridge : public testing::Test {
protected:
    void SetUp() override {
        for (const char* root : {"Desktop", "Documents"}) fs::create_directories(home / root);
    }

    /// Sends each request in one bridge process and returns the reply frames.
    std::vector<std::string> exchange(const std::vector<Json>& requests, shared::ChildProcess::Options options = {}) {
        options.env_overrides.push_back("HOME=" + home.string());
        options.env_overrides.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
        auto exchange = test_support::exchange_with_bridge(requests, options);
        EXPECT_EQ(exchange.status, 0);
        return std::move(exchange.frames);
    }

    test_support::TempDir dir;
    fs::path home = fs::canonical(dir.path()) / "home";
};

Json request(int id, Json args) { return Json{{"id", id}, {"method", "fileOps"}, {"args", std::move(args)}}; }

}  // namespace

TEST_F(FileOpsBridge, ResultsAreWrittenCompactWithSortedMembers) {
    write_text(home / "Documents/a.txt", "abc");
    const timespec times[2] = {{1'700'000'000, 500'000'000}, {1'700'000'000, 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (home / "Documents/a.txt").c_str(), times, 0), 0);
    const auto replies = exchange(
        {request(1, {{"action", "info"}, {"path", "~/Documents/a.txt"}}), request(2, {{"action", "list"}, {"path", "~/Documents"}})});
    ASSERT_EQ(replies.size(), 2u);
    const std::string entry = R"("hidden":false,"modified":"2023-11-14T22:13:20.500+00:00","name":"a.txt",)";
    EXPECT_EQ(replies[0], R"({"ok":true,"result":{)" + entry + R"("path":")" + (home / "Documents/a.txt").string() +
                              R"(","size":3,"type":"file"},"id":1})");
    EXPECT_EQ(replies[1], R"({"ok":true,"result":{"count":1,"entries":[{)" + entry + R"("size":3,"type":"file"}],"path":")" +
                              (home / "Documents").string() + R"("},"id":2})");
}

TEST_F(FileOpsBridge, DeleteMovesToTheHomeTrash) {
    write_text(home / "Desktop/draft.txt", "draft");
    const auto replies = exchange({request(7, {{"action", "delete"}, {"path", "~/Desktop/draft.txt"}})});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(shared::parse_json(replies[0]).value(),
              (Json{{"ok", true}, {"id", 7}, {"result", {{"ok", true}, {"trashed", (home / "Desktop/draft.txt").string()}}}}));
    EXPECT_FALSE(fs::exists(home / "Desktop/draft.txt"));
    EXPECT_EQ(read_text(home / ".local/share/Trash/files/draft.txt"), "draft");
    const auto info = read_text(home / ".local/share/Trash/info/draft.txt.trashinfo");
    EXPECT_NE(info.find("Path=" + (home / "Desktop/draft.txt").string() + "\n"), std::string::npos) << info;
}

TEST_F(FileOpsBridge, ErrorsAreWrappedAndTheLoopGoesOn) {
    write_text(home / "Documents/here.txt", "x");
    shared::ChildProcess::Options in_documents;
    in_documents.cwd = home / "Documents";
    const auto replies = exchange({request(1, {{"action", "LIST"}}), request(2, {{"action", "info"}, {"path", std::string("~/\0", 3)}}),
                                   request(3, {{"action", "info"}, {"path", "~/.bashrc"}}),
                                   // A relative path is taken from the process's current folder.
                                   request(4, {{"action", "info"}, {"path", "here.txt"}})},
                                  in_documents);
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0], R"({"ok":false,"error":"fileOps failed: Unknown fileOps action: LIST","id":1})");
    EXPECT_EQ(replies[1], R"({"ok":false,"error":"fileOps failed: path contains a NUL character","id":2})");
    EXPECT_EQ(replies[2], R"({"ok":false,"error":"fileOps failed: path does not exist: )" + (home / ".bashrc").string() + R"(","id":3})");
    EXPECT_EQ(shared::parse_json(replies[3]).value()["result"]["path"], (home / "Documents/here.txt").string());
}

TEST_F(FileOpsBridge, WithoutHomeNothingResolves) {
    shared::ChildProcess::Options no_home;
    no_home.env_removals.push_back("HOME");
    const auto replies =
        test_support::exchange_with_bridge(
            std::vector<std::string>{R"({"id":1,"method":"fileOps","args":{"action":"list","path":"~/Desktop"}})"}, no_home)
            .frames;
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], R"({"ok":false,"error":"fileOps failed: HOME environment variable not set","id":1})");
}

TEST_F(FileOpsBridge, DeleteAndMoveActOnALinkItselfAndNeverOnARoot) {
    write_text(home / "Documents/important.txt", "important");
    fs::create_directories(home / "Documents/Project");
    write_text(home / "Documents/Project/plan.txt", "plan");
    fs::create_directories(home / ".ssh");
    fs::create_symlink(home / "Documents/important.txt", home / "Desktop/shortcut.txt");
    fs::create_symlink(home / "Documents/Project", home / "Desktop/project-link");
    fs::create_symlink(home / ".ssh", home / "Desktop/ssh-link");
    const auto replies = exchange({request(1, {{"action", "delete"}, {"path", "~/Desktop/shortcut.txt"}}),
                                   request(2, {{"action", "move"}, {"from", "~/Desktop/project-link"}, {"to", "~/Documents/moved-link"}}),
                                   // A link leading outside the roots lies in a root itself: it may go.
                                   request(3, {{"action", "delete"}, {"path", "~/Desktop/ssh-link"}}),
                                   request(4, {{"action", "delete"}, {"path", "~/Documents"}}),
                                   request(5, {{"action", "delete"}, {"path", "~/Documents/."}}),
                                   request(6, {{"action", "move"}, {"from", "~/Documents/"}, {"to", "~/Desktop/Documents"}})});
    ASSERT_EQ(replies.size(), 6u);
    const auto trash = home / ".local/share/Trash/files";
    EXPECT_EQ(shared::parse_json(replies[0]).value()["result"]["trashed"], (home / "Desktop/shortcut.txt").string());
    EXPECT_EQ(read_text(home / "Documents/important.txt"), "important");
    EXPECT_TRUE(fs::is_symlink(trash / "shortcut.txt"));
    EXPECT_EQ(shared::parse_json(replies[1]).value()["result"]["from"], (home / "Desktop/project-link").string());
    EXPECT_TRUE(fs::is_symlink(home / "Documents/moved-link"));
    EXPECT_EQ(read_text(home / "Documents/Project/plan.txt"), "plan");
    EXPECT_TRUE(fs::is_symlink(trash / "ssh-link"));
    EXPECT_TRUE(fs::is_directory(home / ".ssh"));
    const std::string documents = (home / "Documents").string();
    EXPECT_EQ(replies[3], R"({"ok":false,"error":"fileOps failed: cannot trash a user-data root: )" + documents + R"(","id":4})");
    EXPECT_EQ(replies[4], R"({"ok":false,"error":"fileOps failed: cannot trash a user-data root: )" + documents + R"(","id":5})");
    EXPECT_EQ(replies[5], R"({"ok":false,"error":"fileOps failed: cannot move a user-data root: )" + documents + R"(","id":6})");
    EXPECT_TRUE(fs::is_directory(home / "Documents"));
}

TEST_F(FileOpsBridge, ListingsComeInPagesThatAddUpToTheWhole) {
    for (int i = 0; i < 23; ++i) write_text(home / "Documents" / fmt::format("f{:02}.txt", i), "x");
    fs::create_directories(home / "Documents/folder");
    const auto list = [](int id, Json extra) {
        Json args{{"action", "list"}, {"path", "~/Documents"}};
        args.update(extra);
        return request(id, args);
    };
    const auto replies =
        exchange({list(1, Json::object()), list(2, {{"limit", 10}}), list(3, {{"offset", 10}, {"limit", 10}}),
                  list(4, {{"offset", 20}, {"limit", 10}}), list(5, {{"offset", 5}}), list(6, {{"offset", 99}}), list(7, {{"limit", 0}}),
                  list(8, {{"limit", -1}}), list(9, {{"offset", "3"}}), list(10, {{"offset", 2.5}})});
    ASSERT_EQ(replies.size(), 10u);
    std::vector<Json> results;
    for (const auto& reply : replies) results.push_back(shared::parse_json(reply).value()["result"]);
    const Json whole = results[0];
    ASSERT_EQ(whole["count"], 24);
    EXPECT_FALSE(whole.contains("total"));  // without paging arguments the reply is as it always was
    EXPECT_FALSE(whole.contains("nextOffset"));

    Json joined = Json::array();
    for (int page = 1; page <= 3; ++page) {
        const Json& result = results[static_cast<std::size_t>(page)];
        EXPECT_EQ(result["total"], 24);
        EXPECT_EQ(result["count"], result["entries"].size());
        EXPECT_EQ(result["path"], whole["path"]);
        for (const auto& entry : result["entries"]) joined.push_back(entry);
    }
    EXPECT_EQ(joined, whole["entries"]);
    EXPECT_EQ(results[1]["nextOffset"], 10);
    EXPECT_EQ(results[2]["nextOffset"], 20);
    EXPECT_FALSE(results[3].contains("nextOffset"));
    EXPECT_EQ(results[4]["count"], 19);
    EXPECT_FALSE(results[4].contains("nextOffset"));
    EXPECT_EQ(results[5], Json({{"path", whole["path"]}, {"entries", Json::array()}, {"count", 0}, {"total", 24}}));
    // A page of nothing would give a client following nextOffset a loop.
    EXPECT_EQ(replies[6], R"({"ok":false,"error":"fileOps failed: args.limit must be at least 1","id":7})");
    EXPECT_EQ(replies[7], R"({"ok":false,"error":"fileOps failed: args.limit must be a whole number of at least 0","id":8})");
    EXPECT_EQ(replies[8], R"({"ok":false,"error":"fileOps failed: args.offset must be a whole number of at least 0","id":9})");
    EXPECT_EQ(replies[9], R"({"ok":false,"error":"fileOps failed: args.offset must be a whole number of at least 0","id":10})");
}
