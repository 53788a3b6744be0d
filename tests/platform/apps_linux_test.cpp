// The Linux side of the application methods: desktop entries in XDG folders, the icon theme,
// real launches through gio and real icon conversions.
#include "platform/apps.hpp"
#include "platform/desktop_entry.hpp"
#include "platform/icon_theme.hpp"
#include "platform/data_folders.hpp"

#include "support/image_fixtures.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

using platform::Os;
using testing::ElementsAre;
namespace fs = std::filesystem;

TEST(DesktopEntryText, ReadsTheMainGroupOnly) {
    const auto entry = platform::parse_desktop_entry(
        "# comment\n"
        "[Desktop Entry]\n"
        "Type = Application\n"
        "Name[de]=Rechner\n"
        "Name=Calc\\sPro\\\\X\\q\n"
        "Name=Second Name Ignored\n"
        "Icon=accessories-calculator\r\n"
        "NoDisplay=false\n"
        "Hidden=true\n"
        "[Desktop Action new]\n"
        "Name=New Window\n"
        "Icon=other\n"
        "[Desktop Entry]\n"
        "Name=A second main group is not the main group\n");
    EXPECT_EQ(entry.type, "Application");
    EXPECT_EQ(entry.name, "Calc Pro\\X\\q");
    EXPECT_EQ(entry.icon, "accessories-calculator");
    EXPECT_FALSE(entry.no_display);
    EXPECT_TRUE(entry.hidden);

    EXPECT_EQ(platform::parse_desktop_entry("Name=Before any group\n[Desktop Entry]\nType=Application\n").name, "");
    EXPECT_EQ(platform::parse_desktop_entry("").type, "");
}

TEST(XdgFolders, DefaultsAndOnlyAbsoluteEntries) {
    test_support::ScopedEnv home("HOME", "/home/me");
    {
        test_support::ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
        test_support::ScopedEnv data_dirs("XDG_DATA_DIRS", std::nullopt);
        EXPECT_THAT(platform::xdg_data_search_path(), ElementsAre("/home/me/.local/share", "/usr/local/share", "/usr/share"));
    }
    {
        test_support::ScopedEnv data_home("XDG_DATA_HOME", "relative/data");
        test_support::ScopedEnv data_dirs("XDG_DATA_DIRS", "relative:/opt/share::/usr/share/");
        EXPECT_THAT(platform::xdg_data_search_path(), ElementsAre("/home/me/.local/share", "/opt/share", "/usr/share/"));
    }
    {
        test_support::ScopedEnv data_home("XDG_DATA_HOME", "/data");
        test_support::ScopedEnv data_dirs("XDG_DATA_DIRS", "");
        EXPECT_THAT(platform::xdg_data_search_path(), ElementsAre("/data", "/usr/local/share", "/usr/share"));
    }
}

namespace {

std::string entry_text(std::string_view name, std::string_view extra = "") {
    return fmt::format("[Desktop Entry]\nType=Application\nName={}\nExec=true\n{}", name, extra);
}

/// A user data folder and two system data folders, fresh for each test, as the XDG variables.
class LinuxApps : public testing::Test {
protected:
    void SetUp() override {
        put("home/applications/editor.desktop", entry_text("Editor"));
        put("home/applications/ghost.desktop", entry_text("Ghost", "Hidden=true\n"));  // the user removed it
        put("sys1/applications/ghost.desktop", entry_text("Ghost"));
        put("sys1/applications/kde/konsole.desktop", entry_text("Konsole"));
        put("sys1/applications/secret.desktop", entry_text("Secret", "NoDisplay=true\n"));
        put("sys1/applications/site.desktop", "[Desktop Entry]\nType=Link\nName=Website\nURL=https://example.org\n");
        put("sys1/applications/readme.txt", entry_text("Not An Entry"));
        put("sys2/applications/editor-too.desktop", entry_text("Editor"));
        put("sys2/applications/org.example.Zeta.desktop", entry_text("zeta"));
        put("sys2/applications/apfel.desktop", entry_text("\xc3\x84pfel"));
        put("sys2/applications/broken.desktop", entry_text("Bad\xff"));
        put("sys2/applications/nameless.desktop", "[Desktop Entry]\nType=Application\n");
        // Image tools find file types through the MIME database in the data folders, as on
        // any desktop.
        fs::create_directory_symlink("/usr/share/mime", dir / "sys2/mime");
    }

    void put(const std::string& relative, std::string_view text) const { test_support::write_text(dir / relative, text); }

    test_support::TempDir dir, tmp;
    test_support::ScopedEnv home{"HOME", (dir / "user").string()};
    test_support::ScopedEnv data_home{"XDG_DATA_HOME", (dir / "home").string()};
    test_support::ScopedEnv data_dirs{"XDG_DATA_DIRS", (dir / "sys1").string() + ":" + (dir / "sys2").string()};
    test_support::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
};

/// Waits for the line a launched program writes; the launcher does not wait for its program.
std::string wait_for_line(const fs::path& path) {
    std::string text;
    for (int i = 0; i < 600 && !(text = test_support::read_text(path)).ends_with('\n'); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return text;
}

}  // namespace

TEST_F(LinuxApps, ListsVisibleApplicationsOnceInByteOrder) {
    EXPECT_THAT(platform::installed_app_names(Os::linux_desktop), ElementsAre("Editor", "Konsole", "zeta", "\xc3\x84pfel"));
}

TEST_F(LinuxApps, TargetsNameAnIdWithADotAndANameWithout) {
    const auto entries = platform::scan_desktop_entries(platform::xdg_data_search_path());
    const auto id_of = [&](std::string_view target) {
        const auto entry = platform::find_desktop_entry(entries, target);
        return entry ? entry->id : std::string("(none)");
    };
    EXPECT_EQ(id_of("kde-konsole.desktop"), "kde-konsole.desktop");
    EXPECT_EQ(id_of("org.example.Zeta"), "org.example.Zeta.desktop");
    EXPECT_EQ(id_of("Konsole"), "kde-konsole.desktop");
    EXPECT_EQ(id_of("Editor"), "editor.desktop");  // the user's entry comes first
    EXPECT_EQ(id_of("editor"), "(none)");          // a name, and names match exactly
    EXPECT_EQ(id_of("Ghost"), "(none)");           // hidden by the user's copy
    EXPECT_EQ(id_of("ghost.desktop"), "(none)");
    EXPECT_EQ(id_of("Secret"), "(none)");
    EXPECT_EQ(id_of("Website"), "(none)");
    EXPECT_EQ(id_of("../sys1/applications/kde/konsole.desktop"), "(none)");
}

TEST_F(LinuxApps, LaunchRunsTheEntryThroughGio) {
    const auto marker = dir / "marker";
    put("home/applications/org.example.Marker.desktop",
        fmt::format("[Desktop Entry]\nType=Application\nName=Marker App\nExec=sh -c \"echo launched >> {}\"\n", marker.string()));
    for (const std::string target : {"org.example.Marker", "Marker App"}) {
        fs::remove(marker);
        const auto pid = platform::launch_app(target, Os::linux_desktop);
        ASSERT_TRUE(pid) << pid.error();
        int status = 0;
        ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gio launch failed for " << target;
        EXPECT_EQ(wait_for_line(marker), "launched\n") << target;
    }
    EXPECT_EQ(platform::launch_app("Nothing Like This", Os::linux_desktop), std::unexpected(std::string("application not found")));
}

TEST(IconTheme, LargestSizeFirstThenPixmaps) {
    test_support::TempDir dir;
    const auto put = [&](const std::string& relative) { test_support::write_text(dir / relative, "x"); };
    put("b1/hicolor/48x48/apps/app.png");
    put("b1/hicolor/symbolic/apps/app.png");  // not a size folder
    put("b2/hicolor/256x256/apps/app.xpm");
    put("b1/hicolor/512x512/apps/vector.png");
    put("b2/hicolor/scalable/apps/vector.svg");  // scalable beats any size
    put("b1/hicolor/64x64/apps/tie.png");
    put("b2/hicolor/64x64/apps/tie.png");  // same size: the first base wins
    put("b1/hicolor/128x128/apps/hidpi.png");
    put("b1/hicolor/96x96@2/apps/hidpi.png");     // 192 pixels
    put("b1/hicolor/48x48/mimetypes/other.png");  // not an application icon
    put("b1/Adwaita/256x256/apps/themed.png");    // only hicolor is searched
    put("pix/old.xpm");
    put("pix/legacy.png");
    put("b1/hicolor/32x32/apps/legacy.png");  // the theme comes before pixmaps
    put("abs/icon.svg");
    const platform::IconFolders folders{{dir / "b1", dir / "missing", dir / "b2"}, {dir / "pix"}};
    const auto found = [&](std::string_view icon) {
        const auto file = platform::find_icon_file(icon, folders);
        return file ? file->lexically_relative(dir.path()).string() : std::string("(none)");
    };
    EXPECT_EQ(found("app"), "b2/hicolor/256x256/apps/app.xpm");
    EXPECT_EQ(found("vector"), "b2/hicolor/scalable/apps/vector.svg");
    EXPECT_EQ(found("tie"), "b1/hicolor/64x64/apps/tie.png");
    EXPECT_EQ(found("hidpi"), "b1/hicolor/96x96@2/apps/hidpi.png");
    EXPECT_EQ(found("legacy"), "b1/hicolor/32x32/apps/legacy.png");
    EXPECT_EQ(found("old"), "pix/old.xpm");
    EXPECT_EQ(found("old.xpm"), "pix/old.xpm");
    EXPECT_EQ(found((dir / "abs/icon.svg").string()), "abs/icon.svg");
    for (const std::string& icon :
         std::vector<std::string>{"other", "themed", "", "missing", (dir / "abs/none.svg").string(), "../pix/old"}) {
        EXPECT_EQ(found(icon), "(none)") << icon;
    }
}

TEST_F(LinuxApps, IconsAreConvertedToAtMost128PixelPngs) {
    put("home/icons/hicolor/scalable/apps/wide-vector.svg", test_support::svg_image(400, 200));
    put("sys1/icons/hicolor/256x256/apps/tall-raster.xpm", test_support::xpm_image(150, 300));
    put("sys2/icons/hicolor/16x16/apps/tiny.xpm", test_support::xpm_image(16, 16));
    put("home/applications/vector.desktop", entry_text("Vector", "Icon=wide-vector\n"));
    put("home/applications/raster.desktop", entry_text("Raster", "Icon=tall-raster\n"));
    put("home/applications/tiny.desktop", entry_text("Tiny", "Icon=tiny\n"));
    const struct {
        const char* target;
        int width, height;
    } cases[] = {{"Vector", 128, 64}, {"raster.desktop", 64, 128}, {"Tiny", 128, 128}};
    for (const auto& c : cases) {
        const auto png = platform::app_icon_png(c.target, Os::linux_desktop);
        ASSERT_TRUE(png) << c.target << ": " << png.error();
        const auto image = test_support::decode_image(*png);
        ASSERT_TRUE(image) << c.target;
        EXPECT_EQ(image->format, "PNG");
        EXPECT_EQ(image->width, c.width) << c.target;
        EXPECT_EQ(image->height, c.height) << c.target;
    }
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "converted files are removed";
}

TEST_F(LinuxApps, IconErrors) {
    put("home/applications/iconless.desktop", entry_text("Iconless"));
    put("home/applications/lost.desktop", entry_text("Lost", "Icon=no-such-icon\n"));
    put("home/applications/damaged.desktop", entry_text("Damaged", "Icon=damaged\n"));
    put("home/icons/hicolor/48x48/apps/damaged.png", "not a picture");
    const auto error_of = [](std::string_view target) {
        const auto png = platform::app_icon_png(target, Os::linux_desktop);
        return png ? std::string("(converted)") : png.error();
    };
    EXPECT_EQ(error_of("Nobody"), "application not found");
    EXPECT_EQ(error_of("Iconless"), "no icon found for the application");
    EXPECT_EQ(error_of("Lost"), "no icon found for the application");
    EXPECT_EQ(error_of("Damaged"), "icon conversion failed");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}
