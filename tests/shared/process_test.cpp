/*
 * Tests the process helpers against real programs. run_process runs an argument vector without a
 * shell and captures standard output, standard error and the exit code, feeding input while it
 * drains output. spawn_detached starts a program in a session of its own and returns its pid, and
 * spawn_process returns a pid without waiting. find_program looks a bare name up on PATH. A
 * program that cannot start comes back as error text, and a child ended by a signal has no exit
 * code.
 */
#include "shared/process.hpp"

#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

using testing::HasSubstr;

TEST(RunProcess, CapturesBothStreamsAndTheStatus) {
    // The shell writes to each stream with no newline and exits 3, so out and err must hold
    // exactly those bytes and exit_code must hold 3.
    const auto r = shared::run_process({"sh", "-c", "printf out; printf err >&2; exit 3"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "out");
    EXPECT_EQ(r->err, "err");
    EXPECT_EQ(r->exit_code, 3);
}

TEST(RunProcess, ArgumentsAreNeverInterpretedByAShell) {
    // Each argument reaches printf as its own word, so the command substitution, the space and the
    // quotes come through as typed, each followed by the separator from the format.
    const auto r = shared::run_process({"printf", "%s|", "$(echo no)", "a b", "'q'"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "$(echo no)|a b|'q'|");
}

TEST(RunProcess, FeedsLargeInputWhileDrainingLargeOutput) {
    // 4 << 20 is 4 MiB, far more than a pipe holds; if all input were written before output were
    // read, cat would block on a full standard output and the run would hang.
    const std::string input(4 << 20, 'x');
    const auto r = shared::run_process({"cat"}, {.input = input});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), input.size());
    EXPECT_TRUE(r->succeeded());
}

TEST(RunProcess, StandardInputIsEmptyByDefault) {
    // With no input option the child meets end of file at once, so wc counts zero bytes.
    const auto r = shared::run_process({"wc", "-c"});
    ASSERT_TRUE(r);
    EXPECT_EQ(std::stoi(r->out), 0);
}

TEST(RunProcess, MissingProgramIsAnErrorText) {
    const auto r = shared::run_process({"/nonexistent/tool"});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("No such file"));
}

TEST(RunProcess, SignalledChildHasNoExitCode) {
    // The shell kills itself with SIGKILL, so it never exits normally and exit_code stays empty.
    const auto r = shared::run_process({"sh", "-c", "kill -9 $$"});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->exit_code.has_value());
}

TEST(RunProcess, LeaksNoDescriptorsIntoTheChild) {
    // Each entry of /proc/self/fd is a descriptor the child holds, so a pipe or file left open by
    // the parent would raise the count.
    const auto r = shared::run_process({"sh", "-c", "ls /proc/self/fd | wc -l"});
    ASSERT_TRUE(r);
    // 0, 1, 2 and the descriptor ls uses to read the folder.
    EXPECT_LE(std::stoi(r->out), 4);
}

TEST(SpawnDetached, ProgramOutlivesItsParentSessionAndWritesItsFile) {
    test_support::TempDir dir;
    const auto marker = dir / "marker";
    shared::DetachedOptions options;
    const auto pid =
        shared::spawn_detached({"sh", "-c", "echo $$ > \"$0\"; ps -o sid= -p $$ >> \"$0\"", marker.string()}, std::move(options));
    ASSERT_TRUE(pid) << pid.error();
    // Both lines, read at one moment: the file grows while it is looked at.
    std::string text;
    // Up to 500 polls 10 ms apart, about five seconds, because the detached program runs on its
    // own schedule.
    for (int i = 0; i < 500; ++i) {
        text = test_support::read_text(marker);
        if (std::count(text.begin(), text.end(), '\n') == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    // stoi reads only the first line, the pid, and stops at the newline.
    EXPECT_EQ(std::stoi(text), *pid);
    // It runs in a session other than ours.
    EXPECT_NE(std::stoi(text.substr(text.find('\n') + 1)), ::getsid(0));
}

TEST(SpawnDetached, ReportsAProgramThatCannotStart) {
    const auto pid = shared::spawn_detached({"/nonexistent/tool"});
    ASSERT_FALSE(pid);
    EXPECT_THAT(pid.error(), HasSubstr("No such file"));
}

TEST(SpawnProcess, ReturnsThePidOfARunningProgramWithoutWaiting) {
    const auto pid = shared::spawn_process({"sleep", "30"}, shared::ChildOutput::discard);
    ASSERT_TRUE(pid);
    // Signal 0 only checks that the pid exists; the SIGKILL after it keeps the sleep from
    // outliving the test.
    EXPECT_EQ(::kill(*pid, 0), 0);  // still running: we did not wait for it
    ::kill(*pid, SIGKILL);
}

TEST(RunProcess, ADescriptorOpenedWithoutCloseOnExecStaysWithUs) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, as a library might open one
    ASSERT_GE(leaked, 3);
    // The child checks whether that descriptor number is open in its own table, so "closed" shows
    // that run_process shut it even without close-on-exec.
    const auto r = shared::run_process({"sh", "-c", "test -e /proc/self/fd/" + std::to_string(leaked) + " && echo open || echo closed"});
    ::close(leaked);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "closed\n");
}

TEST(FindProgram, TheFirstExecutableFileOnThePathByItsFullPath) {
    const test_support::TempDir dir;
    const auto make = [&](const std::filesystem::path& path, mode_t mode) {
        test_support::write_text(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), mode);
    };
    make(dir / "plain/tool", 0644);                            // not executable: skipped
    std::filesystem::create_directories(dir / "folder/tool");  // a folder of that name: skipped
    make(dir / "first/tool", 0755);
    make(dir / "second/tool", 0755);
    const std::string saved = std::getenv("PATH");
    const auto with_path = [&](const std::string& path) {
        ::setenv("PATH", path.c_str(), 1);
        auto found = shared::find_program("tool");
        ::setenv("PATH", saved.c_str(), 1);
        return found;
    };
    const auto d = [&](const char* name) { return (dir / name).string(); };
    // plain/tool is not executable and folder/tool is a folder, so the search has to reach first,
    // which comes ahead of second.
    EXPECT_EQ(with_path(d("plain") + ":" + d("folder") + "::" + d("first") + ":" + d("second")), dir / "first/tool");
    // With the order reversed the answer changes, so the order of entries in PATH decides.
    EXPECT_EQ(with_path(d("second") + ":" + d("first")), dir / "second/tool");
    EXPECT_EQ(with_path(d("plain") + ":" + d("folder")), std::nullopt);
    EXPECT_EQ(with_path(""), std::nullopt);
    ::setenv("PATH", saved.c_str(), 1);
    // A name holding a slash is refused even though it would resolve from a PATH entry.
    EXPECT_EQ(shared::find_program("../first/tool"), std::nullopt);  // names only, never paths
}
