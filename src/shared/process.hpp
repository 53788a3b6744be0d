#pragma once

#include "shared/fd.hpp"

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

/// What a finished tool left behind. `exit_code` is empty when a signal ended it.
struct ProcessResult {
    std::optional<int> exit_code;
    std::string out;
    std::string err;
    /// Why feeding standard input stopped before all of it was written (the system's
    /// description, for example when the tool exited without reading); empty otherwise.
    std::optional<std::string> input_error;
    /// The tool wrote more than `RunOptions::output_limit` to a stream and was killed for it;
    /// `out` and `err` then hold only what came before.
    bool output_over_limit = false;

    [[nodiscard]] bool succeeded() const noexcept { return exit_code == 0; }
};

struct RunOptions {
    /// Bytes fed to the tool's standard input, which is closed afterwards (empty input by default).
    std::string_view input;
    /// Most bytes kept of each output stream. A tool that writes more (whatever answers the
    /// engine's port may stream without end) is killed at once rather than held in memory.
    std::size_t output_limit = std::numeric_limits<std::size_t>::max();
};

/// Runs `argv` (program looked up on PATH, never through a shell), waits for it and captures
/// both output streams. Fails only when the program cannot be started; the error is the
/// system's description.
[[nodiscard]] std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

/// Where a started program's standard output and error go.
enum class ChildOutput { inherit, discard, to_stderr };

/// Starts `argv` without waiting for it. Standard input is empty; standard output goes where
/// `output` says, standard error is inherited. The child is reaped by this process later
/// through `reap_finished_children`, so a long-lived caller does not collect zombies.
[[nodiscard]] std::expected<pid_t, std::string> spawn_process(const std::vector<std::string>& argv,
                                                              ChildOutput output = ChildOutput::inherit);

struct DetachedOptions {
    /// Standard input, output and error of the program; an invalid descriptor means /dev/null.
    UniqueFd in;
    UniqueFd out;
    UniqueFd err;
};

/// Starts `argv` fully detached from this process: in a session of its own, not a child of
/// ours (so it outlives us and is never our zombie), its standard streams the given
/// descriptors. Returns the program's process id, or why it could not be started.
[[nodiscard]] std::expected<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv, DetachedOptions options = {});

/// The program `name` as starting it by name would find it: the first folder of PATH holding
/// an executable file of that name, as a full path. Empty PATH entries (the current folder)
/// are not searched. Nothing when no folder has one.
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name);

/// Collects children started by `spawn_process` that have ended; never blocks.
void reap_finished_children() noexcept;

/// A running child with pipes to all three standard streams, for callers that converse with
/// a program (`run_process` is one). The destructor kills (SIGKILL) and reaps a child that was not waited for.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> env_overrides;  ///< "NAME=value" items added to our environment
        std::vector<std::string> env_removals;   ///< names removed from it
        std::optional<std::filesystem::path> cwd;
    };

    [[nodiscard]] static std::expected<ChildProcess, std::string> start(const std::vector<std::string>& argv, const Options& options);
    [[nodiscard]] static std::expected<ChildProcess, std::string> start(const std::vector<std::string>& argv) {
        return start(argv, Options{});
    }

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    [[nodiscard]] int stdin_fd() const noexcept { return in_.get(); }
    [[nodiscard]] int stdout_fd() const noexcept { return out_.get(); }
    [[nodiscard]] int stderr_fd() const noexcept { return err_.get(); }
    void close_stdin() noexcept { in_.reset(); }

    /// Waits for the end; returns the exit status, or 128 + signal number for a killed child.
    int wait() noexcept;
    void kill(int signal_number) const noexcept;

private:
    ChildProcess() = default;
    pid_t pid_ = -1;
    UniqueFd in_, out_, err_;
};

/// Both ends of a pipe, each closed on exec.
struct Pipe {
    UniqueFd read, write;
};
[[nodiscard]] std::expected<Pipe, std::string> make_pipe();

/// Writes all of `bytes`, retrying after interruptions; the error is the system's description.
[[nodiscard]] std::expected<void, std::string> write_all(int fd, std::string_view bytes);

/// Reads until end of input.
[[nodiscard]] std::expected<std::string, std::string> read_all(int fd);

}  // namespace shared
