#pragma once

// Shared by the media organizer's tests: private temporary, home and Trash folders (in this
// process's environment, or in that of a bridge run), and audio files made at test time.

#include "shared/json/json.hpp"
#include "shared/process.hpp"
#include "support/bridge_exchange.hpp"
#include "support/helper_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace media_test {

using shared::Json;

/// A test's own temporary, home and data (with the Trash) folders, inside one test folder.
class TestFolders {
public:
    TestFolders() {
        std::filesystem::create_directories(tmp());
        std::filesystem::create_directories(home());
    }

    [[nodiscard]] std::filesystem::path tmp() const { return dir_ / "tmp"; }
    [[nodiscard]] std::filesystem::path home() const { return dir_ / "home"; }
    [[nodiscard]] std::filesystem::path data() const { return dir_ / "data"; }
    [[nodiscard]] std::filesystem::path trash() const { return data() / "Trash"; }
    [[nodiscard]] const test_support::TempDir& dir() const { return dir_; }

private:
    test_support::TempDir dir_;
};

/// The folders in this process's environment (HOME, XDG_DATA_HOME, TMPDIR) while it lives, for
/// tests that call the module in-process.
class Sandbox : public TestFolders {
private:
    test_support::ScopedEnv home_{"HOME", home().string()};
    test_support::ScopedEnv data_{"XDG_DATA_HOME", data().string()};
    test_support::ScopedEnv tmp_{"TMPDIR", tmp().string()};
};

/// The real helper in bridge mode, in the environment of its own folders.
class Bridge : public TestFolders {
public:
    /// The environment the helper runs in.
    [[nodiscard]] shared::ChildProcess::Options options() const {
        shared::ChildProcess::Options options;
        options.env_overrides = {"HOME=" + home().string(), "XDG_DATA_HOME=" + data().string()};
        if (std::ranges::find(env_removals, "TMPDIR") == env_removals.end()) options.env_overrides.push_back("TMPDIR=" + tmp().string());
        options.env_overrides.insert(options.env_overrides.end(), extra_env.begin(), extra_env.end());
        options.env_removals = env_removals;
        return options;
    }

    /// The helper started in that environment, to be spoken to (and stopped) by the test.
    [[nodiscard]] test_support::HelperProcess start() const {
        return test_support::HelperProcess({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, options(), launcher);
    }

    /// Sends the requests in one connection and returns the replies in order.
    std::vector<Json> send(const std::vector<Json>& requests) const {
        auto exchange = test_support::exchange_with_bridge(requests, this->options(), launcher);
        last_err = exchange.err;
        EXPECT_EQ(exchange.status, 0) << exchange.err;
        EXPECT_EQ(exchange.replies.size(), requests.size()) << exchange.err;
        return std::move(exchange.replies);
    }

    /// One request; the whole reply envelope.
    Json call(std::string_view method, const Json& args = nullptr) const {
        Json request = {{"id", 1}, {"method", method}};
        if (!args.is_null()) request["args"] = args;
        auto replies = send({request});
        return replies.empty() ? Json() : replies.front();
    }

    /// One request that must succeed; its result.
    Json result(std::string_view method, const Json& args = nullptr) const {
        const Json reply = call(method, args);
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        return reply.contains("result") ? reply["result"] : Json();
    }

    /// Error text of a request that must fail.
    std::string error(std::string_view method, const Json& args = nullptr) const {
        const Json reply = call(method, args);
        EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
        return reply.value("error", std::string());
    }

    std::vector<std::string> env_removals;
    std::vector<std::string> extra_env;  ///< more "NAME=value" items
    std::vector<std::string> launcher;   ///< put before the binary (test_support::as_nobody())
    mutable std::string last_err;        ///< standard error of the last run
};

/// Records every write to a job file: a FIFO sits at its name, held open here for reading
/// and writing, so the helper's opens never block and each whole-file write lands in the pipe
/// in order. The few small job objects of a test fit in the pipe's buffer.
class JobFifo {
public:
    explicit JobFifo(const std::filesystem::path& path) {
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
    }
    ~JobFifo() { ::close(fd_); }
    JobFifo(const JobFifo&) = delete;
    JobFifo& operator=(const JobFifo&) = delete;

    /// The job objects written so far, in order.
    std::vector<Json> writes() const {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        // The writes are compact JSON objects back to back: split at each closing brace that
        // ends the outermost object.
        std::vector<Json> out;
        std::size_t start = 0;
        int depth = 0;
        bool in_string = false, escaped = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (in_string) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
                continue;
            }
            if (c == '"')
                in_string = true;
            else if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) {
                out.push_back(Json::parse(text.substr(start, i + 1 - start)));
                start = i + 1;
            }
        }
        return out;
    }

private:
    int fd_ = -1;
};

/// Job writes with the writer's "pid" taken out (checked to be there in running jobs), so
/// they can be compared with fixed objects.
inline std::vector<Json> without_pids(std::vector<Json> writes) {
    for (auto& write : writes) {
        if (write.value("state", "") == "running") {
            EXPECT_TRUE(write.contains("pid")) << write;
        }
        write.erase("pid");
    }
    return writes;
}

/// The undo log in `tmp` without the identities of the files its entries name (which differ
/// from run to run); every move and copy entry must have one.
inline Json undo_log(const std::filesystem::path& tmp) {
    Json log = Json::parse(test_support::read_text(tmp / "orvane-mediaapply-undo.json"));
    for (auto& entry : log) {
        if (entry["action"] != "trash") {
            EXPECT_TRUE(entry.contains("file")) << entry;
        }
        entry.erase("file");
    }
    return log;
}

/// Writes a short silent audio file with the given tag items through ffmpeg
/// ("-metadata" pairs; `extra` holds format options such as "-write_id3v2", "1").
inline void make_audio(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& tags,
                       const std::vector<std::string>& codec) {
    std::filesystem::create_directories(path.parent_path());
    std::vector<std::string> argv{"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "0.1"};
    for (const auto& [key, value] : tags) {
        argv.push_back("-metadata");
        argv.push_back(key + "=" + value);
    }
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.insert(argv.end(), {"-y", path.string()});
    const auto run = shared::run_process(argv);
    ASSERT_TRUE(run && run->succeeded()) << (run ? run->err : run.error());
}

/// The unprivileged user "nobody" (tests run as root): the owner of another user's files.
inline uid_t nobody() {
    const passwd* entry = ::getpwnam("nobody");
    return entry != nullptr ? entry->pw_uid : 65534;
}

/// Sets a file's modification time (seconds since the epoch).
inline void set_mtime(const std::filesystem::path& path, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

/// Whether the build has the tag module: a build against libc++ leaves it out (TagLib is built
/// against libstdc++ here), and tests of what tags give skip themselves there.
inline bool tag_module_built() { return std::filesystem::exists(std::filesystem::path(ORVANE_BINARY).parent_path() / "orvane-taglib.so"); }

/// The record of `name` in an inventory result's "files".
inline Json record_named(const Json& result, std::string_view name) {
    for (const auto& file : result.at("files")) {
        if (file.at("name") == name) return file;
    }
    ADD_FAILURE() << "no record for " << name;
    return {};
}

}  // namespace media_test
