#include "platform/machine_facts.hpp"

#include "support/scoped_env.hpp"
#include "support/stand_in.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

using testing::ElementsAre;

TEST(SysctlNumber, ReadsATrimmedUnsignedDecimalOrGivesZero) {
    const struct {
        std::string output;
        std::uint64_t expected;
    } cases[] = {
        {"17179869184\n", 17179869184u},
        {"  +8589934592 \r\n", 8589934592u},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", 0},  // overflow
        {"", 0},
        {"+", 0},
        {"-5", 0},
        {"16 GB", 0},
        {"1\xff", 0},  // not UTF-8
        {"\xe2\x80\x83"
         "42\xe2\x80\x83",
         42},  // Unicode white space is trimmed too
    };
    for (const auto& c : cases) EXPECT_EQ(platform::parse_sysctl_number(c.output), c.expected) << c.output;
}

TEST(DfOutput, TakesTheFourthFieldOfTheSecondLineInKibibytes) {
    const struct {
        std::string output;
        std::uint64_t expected;
    } cases[] = {
        {"Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/disk3s5 971350180 512 123456 1% /System/Volumes/Data\n",
         123456u * 1024},
        {"Filesystem 1024-blocks Used Available Capacity Mounted on\r\n/dev/sda1\t100  20   +80 20% /\r\n", 80u * 1024},
        {"header\n/dev/x 1 2 3 4\nsecond data line 9 9 9\n", 3u * 1024},
        {"only a header line\n", 0},
        {"only a header line", 0},
        {"header\n/dev/x 1 2\n", 0},
        {"header\n/dev/x 1 2 lots 4\n", 0},
        {"header\n/dev/x 1 2 18014398509481984 4\n", 0},  // 2^54 KiB does not fit in bytes
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::parse_df_available_bytes(c.output), c.expected) << c.output;
}

TEST(TotalRam, MacosAsksSysctlAndIgnoresItsStatus) {
    test_support::StandInTools tools;
    tools.add("sysctl", "echo 34359738368; exit 3");
    EXPECT_EQ(platform::total_ram_bytes(platform::Os::macos), 34359738368u);
    EXPECT_THAT(tools.calls("sysctl"), ElementsAre(ElementsAre("-n", "hw.memsize")));
}

TEST(TotalRam, MacosWithoutSysctlIsZero) {
    test_support::StandInTools tools;
    test_support::ScopedEnv path("PATH", tools.dir().string());
    EXPECT_EQ(platform::total_ram_bytes(platform::Os::macos), 0u);
}

TEST(TotalRam, LinuxMatchesTheKernelsMemTotal) {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    while (meminfo >> key >> kib && key != "MemTotal:") meminfo.ignore(1000, '\n');
    ASSERT_EQ(key, "MemTotal:");
    EXPECT_EQ(platform::total_ram_bytes(platform::Os::linux_desktop), kib * 1024);
}

TEST(FreeDisk, RunsDfOnTheGivenFolderWhateverItsStatus) {
    test_support::StandInTools tools;
    tools.add("df", "printf 'Filesystem 1024-blocks Used Available Capacity Mounted on\\n/dev/disk1 10 5 7 50%% /\\n'; exit 1");
    EXPECT_EQ(platform::free_disk_bytes("/Users/someone"), 7u * 1024);
    EXPECT_THAT(tools.calls("df"), ElementsAre(ElementsAre("-kP", "/Users/someone")));
}

TEST(FreeDisk, WithoutDfIsZeroAndTheRealDfReportsSpace) {
    {
        test_support::StandInTools tools;
        test_support::ScopedEnv path("PATH", tools.dir().string());
        EXPECT_EQ(platform::free_disk_bytes("."), 0u);
    }
    EXPECT_GT(platform::free_disk_bytes("/"), 0u);
}
