// Inventory scans through the real binary, on fixture trees made in temporary folders.
#include "media_fixtures.hpp"

#include "shared/private_file.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using media_test::Bridge;
using media_test::Json;
using media_test::make_audio;
using media_test::record_named;
using test_support::write_text;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

const std::vector<std::pair<std::string, std::string>> full_tags{{"artist", "The Artist"}, {"album_artist", "Album Artist"},
                                                                 {"album", " An Album "},  {"title", "A Title"},
                                                                 {"track", "7"},           {"date", "2019-05-04"}};

Json scan(const Bridge& bridge, const std::filesystem::path& root, Json extra = Json::object()) {
    extra["path"] = root.string();
    EXPECT_EQ(bridge.result("mediaInventory", extra), Json({{"started", true}}));
    return bridge.result("mediaInventoryResult");
}

}  // namespace

TEST(InventoryTags, EachFormatGivesItsPrimaryTag) {
    if (!media_test::tag_module_built()) GTEST_SKIP() << "this build has no tag module";
    Bridge bridge;
    const auto root = bridge.dir() / "music";
    const struct {
        const char* name;
        std::vector<std::string> codec;
    } formats[] = {
        {"t.mp3", {"-c:a", "libmp3lame"}},
        {"t.m4a", {"-c:a", "aac"}},
        {"t.m4b", {"-c:a", "aac", "-f", "mp4"}},
        {"t.flac", {"-c:a", "flac"}},
        {"t.ogg", {"-c:a", "libvorbis"}},
        {"t.oga", {"-c:a", "flac", "-f", "ogg"}},
        {"t.opus", {"-c:a", "libopus"}},
        {"t.wav", {"-c:a", "pcm_s16le"}},
        {"t.aiff", {"-c:a", "pcm_s16be", "-write_id3v2", "1"}},
        {"t.aac", {"-c:a", "aac", "-f", "adts", "-write_id3v2", "1"}},
    };
    for (const auto& f : formats) make_audio(root / f.name, full_tags, f.codec);
    const Json result = scan(bridge, root);
    ASSERT_EQ(result["total"], std::size(formats));
    for (const auto& f : formats) {
        const Json rec = record_named(result, f.name);
        EXPECT_EQ(rec["cat"], "music") << f.name;
        EXPECT_EQ(rec["artist"], "The Artist") << f.name;
        EXPECT_EQ(rec["album"], "An Album") << f.name;
        EXPECT_EQ(rec["title"], "A Title") << f.name;
        EXPECT_EQ(rec["track"], 7) << f.name;
        EXPECT_EQ(rec["year"], 2019) << f.name;
    }
}

TEST(InventoryTags, AlbumArtistYearItemsAndModificationTimeFallback) {
    if (!media_test::tag_module_built()) GTEST_SKIP() << "this build has no tag module";
    Bridge bridge;
    const auto root = bridge.dir() / "music";
    make_audio(root / "album-artist.mp3", {{"album_artist", "Only Album Artist"}, {"title", "T"}}, {"-c:a", "libmp3lame"});
    make_audio(root / "year-item.flac", {{"YEAR", "1999"}, {"title", "T"}}, {"-c:a", "flac"});
    make_audio(root / "odd-date.flac", {{"date", "c.2019"}, {"artist", "A"}}, {"-c:a", "flac"});
    make_audio(root / "plus-date.flac", {{"date", "+123"}}, {"-c:a", "flac"});
    media_test::set_mtime(root / "odd-date.flac", 978'307'200);  // 2001-01-01T00:00:00Z
    media_test::set_mtime(root / "year-item.flac", 978'307'200);
    write_text(root / "no-tags.aif", std::string(64, 'x'));
    media_test::set_mtime(root / "no-tags.aif", 946'684'799);  // 1999-12-31T23:59:59Z
    write_text(root / "empty.mp3", "");
    media_test::set_mtime(root / "empty.mp3", 0);
    write_text(root / "clip.mp4", "not really a video");
    media_test::set_mtime(root / "clip.mp4", 1'700'000'000);

    const Json result = scan(bridge, root);
    const Json album_artist = record_named(result, "album-artist.mp3");
    EXPECT_EQ(album_artist["artist"], "Only Album Artist");
    EXPECT_EQ(album_artist["cat"], "music");
    EXPECT_EQ(record_named(result, "year-item.flac")["year"], 1999);
    EXPECT_EQ(record_named(result, "odd-date.flac")["year"], 2001);
    EXPECT_EQ(record_named(result, "odd-date.flac")["cat"], "unsorted");  // artist, no title
    EXPECT_EQ(record_named(result, "plus-date.flac")["year"], 123);
    EXPECT_EQ(record_named(result, "no-tags.aif")["year"], 1999);
    EXPECT_EQ(record_named(result, "no-tags.aif")["track"], nullptr);
    EXPECT_EQ(record_named(result, "empty.mp3")["year"], nullptr);
    EXPECT_EQ(record_named(result, "empty.mp3")["size"], 0);
    EXPECT_EQ(record_named(result, "clip.mp4")["year"], 2023);
    EXPECT_EQ(record_named(result, "clip.mp4")["isVideo"], true);
}

TEST(InventoryTags, PrimaryTagWinsOverOthersAndAnyTagServesWithoutIt) {
    if (!media_test::tag_module_built()) GTEST_SKIP() << "this build has no tag module";
    Bridge bridge;
    const auto root = bridge.dir() / "music";
    // An ID3v1 tag built byte by byte: "TAG", title, artist, album (30 bytes each), year (4),
    // comment (30), genre (1).
    const auto id3v1 = [](std::string title, std::string artist) {
        title.resize(30, '\0');
        artist.resize(30, '\0');
        return "TAG" + title + artist + std::string(30, '\0') + "1988" + std::string(30, '\0') + std::string(1, '\xff');
    };
    make_audio(root / "both.mp3", {{"artist", "V2 Artist"}, {"title", "V2 Title"}}, {"-c:a", "libmp3lame"});
    make_audio(root / "v1-only.mp3", {}, {"-c:a", "libmp3lame", "-id3v2_version", "0", "-write_xing", "0"});
    for (const auto& [name, tag] :
         {std::pair{"both.mp3", id3v1("V1 Title", "V1 Artist")}, std::pair{"v1-only.mp3", id3v1("Old Title", "Old Artist")}}) {
        const int fd = ::open((root / name).c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, tag.data(), tag.size()), static_cast<ssize_t>(tag.size()));
        ::close(fd);
    }
    const Json result = scan(bridge, root);
    EXPECT_EQ(record_named(result, "both.mp3")["title"], "V2 Title");
    EXPECT_EQ(record_named(result, "v1-only.mp3")["title"], "Old Title");
    EXPECT_EQ(record_named(result, "v1-only.mp3")["artist"], "Old Artist");
    EXPECT_EQ(record_named(result, "v1-only.mp3")["year"], 1988);
}

TEST(InventoryScan, CategoriesFoldersSamplesAndDuplicatesInTheResult) {
    Bridge bridge;
    const auto root = bridge.dir() / "scan";
    write_text(root / "Song.mp3", "same bytes");
    write_text(root / "Song (1).mp3", "same bytes");
    write_text(root / "Logic/bounce.wav", "w");
    write_text(root / "Audio Hijack/take.m4a", "r");
    write_text(root / "Artist - Title.ogg", "rip");
    write_text(root / "movies/clip.MOV", "v");
    const Json result = scan(bridge, root);

    EXPECT_EQ(result["root"], root.string());
    EXPECT_EQ(result["total"], 6);
    EXPECT_EQ(result["videoCount"], 1);
    EXPECT_EQ(result["audioCount"], 5);
    const Json& categories = result["categories"];
    ASSERT_EQ(categories.size(), 6u);
    EXPECT_EQ(categories["production"], Json({{"count", 1}, {"sample", {"bounce.wav"}}}));
    EXPECT_EQ(categories["recording"], Json({{"count", 1}, {"sample", {"take.m4a"}}}));
    EXPECT_EQ(categories["rip"], Json({{"count", 1}, {"sample", {"Artist - Title.ogg"}}}));
    EXPECT_EQ(categories["video"]["count"], 1);
    EXPECT_EQ(categories["unsorted"]["count"], 2);
    EXPECT_EQ(categories["music"], Json({{"count", 0}, {"sample", Json::array()}}));

    EXPECT_EQ(result["dupExtra"], 1);
    ASSERT_EQ(result["dupGroups"].size(), 1u);
    const auto keeper = (root / "Song.mp3").string(), copy = (root / "Song (1).mp3").string();
    EXPECT_EQ(result["dupGroups"][0], Json({{"original", keeper}, {"count", 2}, {"files", {keeper, copy}}}));
    const Json dup = record_named(result, "Song (1).mp3");
    EXPECT_EQ(dup["isDup"], true);
    EXPECT_EQ(dup["dupOf"], keeper);
    EXPECT_EQ(dup["dir"], root.string());
    EXPECT_EQ(dup["ext"], "mp3");
    EXPECT_EQ(dup["size"], 10);
    const Json kept = record_named(result, "Song.mp3");
    EXPECT_EQ(kept["isDup"], false);
    EXPECT_FALSE(kept.contains("dupOf"));
    EXPECT_EQ(kept.size(), 13u);
    EXPECT_EQ(record_named(result, "clip.MOV")["ext"], "mov");
}

TEST(InventoryScan, ListsAreCappedButCountsCoverEverything) {
    Bridge bridge;
    const auto root = bridge.dir() / "big";
    // 14 folders: folder k holds k + 1 files, except two that tie with 3 files each.
    std::size_t total = 0;
    for (int k = 0; k < 14; ++k) {
        const int files = k == 13 ? 3 : k + 1;
        for (int f = 0; f < files; ++f) {
            const auto path = root / ("d" + std::to_string(k)) / ("f" + std::to_string(f) + ".wav");
            write_text(path, path.string());  // unique content
        }
        total += static_cast<std::size_t>(files);
    }
    // 45 duplicate groups; the first of them has 10 members.
    for (int g = 0; g < 45; ++g) {
        const int members = g == 0 ? 10 : 2;
        for (int m = 0; m < members; ++m) {
            write_text(root / "dups" / ("g" + std::to_string(g)) / ("copy" + std::to_string(m) + ".mp3"),
                       "group " + std::to_string(g + 100));
        }
        total += static_cast<std::size_t>(members);
    }
    const Json result = scan(bridge, root);
    EXPECT_EQ(result["total"], total);
    EXPECT_EQ(result["files"].size(), total);
    EXPECT_EQ(result["categories"]["unsorted"]["count"], total);
    EXPECT_EQ(result["categories"]["unsorted"]["sample"].size(), 6u);
    EXPECT_EQ(result["dupGroups"].size(), 40u);
    EXPECT_EQ(result["dupExtra"], 9 + 44);
    std::size_t largest = 0;
    for (const auto& group : result["dupGroups"]) largest = std::max<std::size_t>(largest, group["count"].get<std::size_t>());
    EXPECT_EQ(largest, 10u);
    for (const auto& group : result["dupGroups"]) EXPECT_LE(group["files"].size(), 8u);

    // Folders by count, ties in the order the walk first met them (which "files" shows), then
    // the first 12; samples are the first six names of the category in walk order.
    std::vector<std::pair<std::string, std::size_t>> met;
    std::vector<std::string> first_names;
    for (const auto& file : result["files"]) {
        const std::string dir = file["dir"];
        auto it = std::ranges::find(met, dir, &std::pair<std::string, std::size_t>::first);
        if (it == met.end())
            met.emplace_back(dir, 1);
        else
            ++it->second;
        if (first_names.size() < 6) first_names.push_back(file["name"]);
    }
    std::ranges::stable_sort(met, std::greater<>(), &std::pair<std::string, std::size_t>::second);
    Json expected_folders = Json::array();
    for (std::size_t k = 0; k < 12; ++k) expected_folders.push_back({{"dir", met[k].first}, {"count", met[k].second}});
    EXPECT_EQ(result["folders"], expected_folders);
    EXPECT_EQ(result["folders"][0]["count"], 13);
    EXPECT_EQ(result["folders"][11]["count"], 3);
    EXPECT_EQ(result["categories"]["unsorted"]["sample"], Json(first_names));
}

TEST(InventoryScan, NineThousandFilesGiveEightThousandRecords) {
    Bridge bridge;
    const auto root = bridge.dir() / "many";
    std::filesystem::create_directories(root);
    for (int i = 0; i < 9000; ++i) {
        const auto path = root / ("f" + std::to_string(i) + ".mp3");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // The whole result (about 1.9 MB) is more than one bridge reply may carry, so the cap is
    // checked on the result file itself; the bridge answers it page by page.
    EXPECT_EQ(bridge.result("mediaInventory", Json{{"path", root.string()}}), Json({{"started", true}}));
    const Json result = shared::parse_json(test_support::read_text(bridge.tmp() / "orvane-mediainv-result.json")).value();
    EXPECT_EQ(result["total"], 9000);
    EXPECT_EQ(result["files"].size(), 8000u);
    EXPECT_EQ(result["dupGroups"].size(), 0u);  // empty files are never duplicates
}

TEST(InventoryWalk, HiddenEntriesLinksDepthAndLimit) {
    Bridge bridge;
    const auto root = bridge.dir() / "walk";
    write_text(root / "visible.mp3", "1");
    write_text(root / ".hidden.mp3", "2");
    write_text(root / ".hidden-folder/inner.mp3", "3");
    write_text(root / "notes.txt", "4");
    write_text(bridge.dir() / "outside/linked.mp3", "5");
    std::filesystem::create_directory_symlink(bridge.dir() / "outside", root / "folder-link");
    std::filesystem::create_symlink(bridge.dir() / "outside/linked.mp3", root / "file-link.mp3");
    std::filesystem::path deep = root;
    for (int level = 1; level <= 13; ++level) {
        deep /= "l" + std::to_string(level);
        write_text(deep / ("depth" + std::to_string(level) + ".wav"), "d");
    }
    const Json result = scan(bridge, root);
    std::vector<std::string> names;
    for (const auto& f : result["files"]) names.push_back(f["name"]);
    std::ranges::sort(names);
    std::vector<std::string> expected{"visible.mp3"};
    for (int level = 1; level <= 12; ++level) expected.push_back("depth" + std::to_string(level) + ".wav");
    std::ranges::sort(expected);
    EXPECT_EQ(names, expected);

    // The limit stops the walk even in the middle of a folder.
    const auto flat = bridge.dir() / "flat";
    for (int i = 0; i < 5; ++i) write_text(flat / ("f" + std::to_string(i) + ".mp3"), std::to_string(i));
    for (const auto& [max, expected_total] :
         {std::pair{Json(3), 3}, std::pair{Json(2.9), 2}, std::pair{Json(0), 5}, std::pair{Json("1"), 5}}) {
        const Json limited = scan(bridge, flat, {{"max", max}});
        EXPECT_EQ(limited["total"], expected_total) << max;
        EXPECT_EQ(limited["files"].size(), static_cast<std::size_t>(expected_total));
    }
}

TEST(InventoryWalk, RootThatIsAFileFindsNothing) {
    Bridge bridge;
    write_text(bridge.dir() / "single.mp3", "x");
    const Json result = scan(bridge, bridge.dir() / "single.mp3");
    EXPECT_EQ(result["total"], 0);
    EXPECT_EQ(result["categories"].size(), 6u);
    for (const auto& [name, category] : result["categories"].items()) {
        EXPECT_EQ(category, Json({{"count", 0}, {"sample", Json::array()}})) << name;
    }
    EXPECT_EQ(result["folders"], Json::array());
    EXPECT_EQ(result["dupGroups"], Json::array());
    EXPECT_EQ(result["files"], Json::array());
    EXPECT_EQ(bridge.result("mediaInventoryJob")["state"], "done");
}

TEST(InventoryPaths, TildeExpandsToHomeAndErrorsNameThePath) {
    Bridge bridge;
    for (const Json& args : {Json(nullptr), Json::object(), Json({{"path", ""}}), Json({{"path", 5}})}) {
        EXPECT_EQ(bridge.error("mediaInventory", args), "mediaInventory failed: missing path") << args;
    }
    const auto absent = bridge.dir() / "absent";
    EXPECT_EQ(bridge.error("mediaInventory", {{"path", absent.string()}}), "mediaInventory failed: folder not found: " + absent.string());
    // A path cut short at a NUL byte would name another folder: it names none.
    const std::string with_nul("/\0/etc", 6);
    EXPECT_EQ(bridge.error("mediaInventory", {{"path", with_nul}}), "mediaInventory failed: folder not found: " + with_nul);
    // A failed request touches neither file.
    EXPECT_FALSE(std::filesystem::exists(bridge.tmp() / "orvane-mediainv.json"));
    EXPECT_FALSE(std::filesystem::exists(bridge.tmp() / "orvane-mediainv-result.json"));

    write_text(bridge.home() / "top.mp3", "t");
    write_text(bridge.home() / "Music/in-music.mp3", "m");
    EXPECT_EQ(scan(bridge, "~")["root"], bridge.home().string() + "/");
    EXPECT_EQ(scan(bridge, "~")["total"], 2);
    for (const char* path : {"~/Music", "~Music"}) {
        const Json result = scan(bridge, path);
        EXPECT_EQ(result["root"], (bridge.home() / "Music").string()) << path;
        EXPECT_EQ(result["total"], 1) << path;
    }
    // A failed request after a scan leaves that scan's files alone.
    EXPECT_EQ(bridge.error("mediaInventory", {{"path", absent.string()}}), "mediaInventory failed: folder not found: " + absent.string());
    EXPECT_EQ(bridge.result("mediaInventoryResult")["total"], 1);
}

TEST(InventoryJob, ReaderFallbacksAndResultErrors) {
    Bridge bridge;
    const auto job = bridge.tmp() / "orvane-mediainv.json";
    EXPECT_EQ(bridge.result("mediaInventoryJob"), Json({{"state", "idle"}, {"pct", 0}, {"message", ""}}));
    for (const char* content : {"", " \n\t"}) {
        write_text(job, content);
        EXPECT_EQ(bridge.result("mediaInventoryJob"), Json({{"state", "idle"}, {"pct", 0}, {"message", ""}}));
    }
    write_text(job, R"({"state":"running","pct":4)");
    EXPECT_EQ(bridge.result("mediaInventoryJob"), Json({{"state", "running"}, {"pct", 0}, {"message", "Working\u2026"}}));
    write_text(job, R"([1, {"any": "shape"}])");
    EXPECT_EQ(bridge.result("mediaInventoryJob"), Json::parse(R"([1,{"any":"shape"}])"));

    EXPECT_EQ(bridge.error("mediaInventoryResult"), "mediaInventoryResult failed: no inventory result: No such file or directory");
    write_text(bridge.tmp() / "orvane-mediainv-result.json", "{\"total\":");
    EXPECT_THAT(bridge.error("mediaInventoryResult"), testing::StartsWith("mediaInventoryResult failed: corrupt inventory result: "));
}

TEST(InventoryJob, ProgressIsWrittenEveryEightFilesAndAtTheEnd) {
    Bridge bridge;
    const auto root = bridge.dir() / "twenty";
    for (int i = 0; i < 20; ++i) write_text(root / ("f" + std::to_string(i) + ".wav"), "x");
    const media_test::JobFifo job(bridge.tmp() / "orvane-mediainv.json");
    EXPECT_EQ(bridge.result("mediaInventory", {{"path", root.string()}}), Json({{"started", true}}));
    const auto writes = media_test::without_pids(job.writes());
    const auto result_path = (bridge.tmp() / "orvane-mediainv-result.json").string();
    EXPECT_THAT(
        writes,
        ElementsAre(Json({{"state", "running"}, {"pct", 0}, {"message", "Finding media\u2026"}, {"done", 0}, {"total", 0}}),
                    Json({{"state", "running"}, {"pct", 0}, {"message", "Inspecting 1 of 20\u2026"}, {"done", 1}, {"total", 20}}),
                    Json({{"state", "running"}, {"pct", 40}, {"message", "Inspecting 9 of 20\u2026"}, {"done", 9}, {"total", 20}}),
                    Json({{"state", "running"}, {"pct", 80}, {"message", "Inspecting 17 of 20\u2026"}, {"done", 17}, {"total", 20}}),
                    Json({{"state", "running"}, {"pct", 95}, {"message", "Inspecting 20 of 20\u2026"}, {"done", 20}, {"total", 20}}),
                    Json({{"state", "done"},
                          {"pct", 100},
                          {"message", "Done"},
                          {"done", 20},
                          {"total", 20},
                          {"resultPath", result_path},
                          {"count", 20}})));
}

TEST(InventoryJob, FilesPlantedAsLinksAreNotWrittenThrough) {
    Bridge bridge;
    const auto victim = bridge.dir() / "victim.txt";
    write_text(victim, "keep");
    write_text(bridge.dir() / "scan/a.mp3", "a");
    // A link at the job file's name is neither written nor read through.
    std::filesystem::create_symlink(victim, bridge.tmp() / "orvane-mediainv.json");
    EXPECT_EQ(bridge.result("mediaInventory", {{"path", (bridge.dir() / "scan").string()}}), Json({{"started", true}}));
    EXPECT_EQ(test_support::read_text(victim), "keep");
    EXPECT_EQ(bridge.result("mediaInventoryJob")["state"], "idle");
    EXPECT_EQ(bridge.result("mediaInventoryResult")["total"], 1);

    // A link at the result file's name is removed with the old result, never followed.
    std::filesystem::remove(bridge.tmp() / "orvane-mediainv.json");
    std::filesystem::remove(bridge.tmp() / "orvane-mediainv-result.json");
    std::filesystem::create_symlink(victim, bridge.tmp() / "orvane-mediainv-result.json");
    EXPECT_EQ(bridge.result("mediaInventory", {{"path", (bridge.dir() / "scan").string()}}), Json({{"started", true}}));
    EXPECT_EQ(test_support::read_text(victim), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(bridge.tmp() / "orvane-mediainv-result.json"));
    EXPECT_EQ(bridge.result("mediaInventoryJob")["state"], "done");
}

TEST(InventoryJob, AResultThatCannotBeWrittenShowsInTheJobOnly) {
    Bridge bridge;
    write_text(bridge.dir() / "scan/a.mp3", "a");
    std::filesystem::create_directories(bridge.tmp() / "orvane-mediainv-result.json");  // a folder in its place
    EXPECT_EQ(bridge.result("mediaInventory", {{"path", (bridge.dir() / "scan").string()}}), Json({{"started", true}}));
    EXPECT_EQ(bridge.result("mediaInventoryJob"), Json({{"state", "error"}, {"pct", 0}, {"message", "Is a directory"}}));
}

TEST(InventoryJob, WithoutTmpdirTheFilesGoToTheUserRuntimeFolder) {
    Bridge bridge;
    bridge.env_removals = {"TMPDIR"};
    const auto runtime = bridge.dir() / "runtime";
    std::filesystem::create_directories(runtime);
    write_text(bridge.dir() / "scan/a.mp3", "a");
    bridge.extra_env = {"XDG_RUNTIME_DIR=" + runtime.string()};
    EXPECT_EQ(bridge.result("mediaInventory", {{"path", (bridge.dir() / "scan").string()}}), Json({{"started", true}}));
    EXPECT_TRUE(std::filesystem::exists(runtime / "orvane-mediainv-result.json"));
    EXPECT_TRUE(std::filesystem::exists(runtime / "orvane-mediainv.json"));
}

TEST(InventoryResult, FilesComeInPagesAndEverythingElseWhole) {
    Bridge bridge;
    const auto root = bridge.dir() / "thirty";
    for (int i = 0; i < 30; ++i) write_text(root / ("f" + std::to_string(i) + ".wav"), std::string(static_cast<std::size_t>(i + 1), 'x'));
    EXPECT_EQ(bridge.result("mediaInventory", {{"path", root.string()}}), Json({{"started", true}}));
    const auto replies = bridge.send({{{"id", 1}, {"method", "mediaInventoryResult"}},
                                      {{"id", 2}, {"method", "mediaInventoryResult"}, {"args", {{"limit", 12}}}},
                                      {{"id", 3}, {"method", "mediaInventoryResult"}, {"args", {{"offset", 12}, {"limit", 12}}}},
                                      {{"id", 4}, {"method", "mediaInventoryResult"}, {"args", {{"offset", 24}, {"limit", 12}}}},
                                      {{"id", 5}, {"method", "mediaInventoryResult"}, {"args", {{"offset", true}}}}});
    ASSERT_EQ(replies.size(), 5u);
    const Json whole = replies[0]["result"];
    EXPECT_FALSE(whole.contains("nextOffset"));
    Json joined = Json::array();
    for (std::size_t page = 1; page <= 3; ++page) {
        Json result = replies[page]["result"];
        for (const auto& file : result["files"]) joined.push_back(file);
        result.erase("files");
        result.erase("nextOffset");
        Json rest = whole;
        rest.erase("files");
        EXPECT_EQ(result, rest);
    }
    EXPECT_EQ(joined, whole["files"]);
    EXPECT_EQ(replies[1]["result"]["nextOffset"], 12);
    EXPECT_EQ(replies[2]["result"]["nextOffset"], 24);
    EXPECT_FALSE(replies[3]["result"].contains("nextOffset"));
    EXPECT_EQ(replies[4]["error"], "mediaInventoryResult failed: args.offset must be a whole number of at least 0");
}
