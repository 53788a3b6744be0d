// Every mode starts from the one executable, so whatever it links is paid by every request of
// the browser: only the C library (with libm and the dynamic loader) may be named there. The
// C++ runtime, TagLib and the GUI live in modules opened on demand.
#include "shared/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

/// The NEEDED entries of an ELF file's dynamic section, as readelf lists them.
std::set<std::string> needed_libraries(const std::filesystem::path& file) {
    const auto run = shared::run_process({"readelf", "-d", "-W", file.string()});
    EXPECT_TRUE(run && run->succeeded()) << file;
    std::set<std::string> names;
    if (!run) return names;
    std::string_view rest = run->out;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const auto line = rest.substr(0, newline);
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        if (line.find("(NEEDED)") == std::string_view::npos) continue;
        const auto open = line.find('['), close = line.rfind(']');
        if (open != std::string_view::npos && close > open) names.emplace(line.substr(open + 1, close - open - 1));
    }
    return names;
}

/// The libraries of `names` beyond the C library, libm and the dynamic loader.
std::set<std::string> beyond_libc(const std::set<std::string>& names) {
    std::set<std::string> extra;
    for (const auto& name : names) {
        if (name == "libc.so.6" || name == "libm.so.6" || name.starts_with("ld-linux")) continue;
        extra.insert(name);
    }
    return extra;
}

const std::filesystem::path executable = ORVANE_BINARY;

}  // namespace

TEST(NeededLibraries, TheExecutableNeedsOnlyTheCLibrary) {
    // The sanitizers' runtimes and the C++ runtime are linked in on purpose there.
    if (ORVANE_SANITIZED_BUILD) GTEST_SKIP() << "a sanitized build links the sanitizers' runtimes";
    const auto names = needed_libraries(executable);
    EXPECT_TRUE(names.contains("libc.so.6"));
    EXPECT_THAT(beyond_libc(names), testing::IsEmpty()) << "a library linked into the executable loads at every start";
}

TEST(NeededLibraries, TheCheckSeesWhatAModuleOpenedOnDemandLinks) {
    // The tag module is where the C++ runtime belongs; the same check flags it there.
    const auto module = executable.parent_path() / "orvane-taglib.so";
    if (!std::filesystem::exists(module)) GTEST_SKIP() << "the tag module is not built";
    EXPECT_TRUE(beyond_libc(needed_libraries(module)).contains("libstdc++.so.6"));
}
