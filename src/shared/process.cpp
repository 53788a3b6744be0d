#include "shared/process.hpp"

#include "shared/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace shared {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

/// argv as the C array posix_spawn wants; the strings stay owned by the vector.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

/// RAII for what posix_spawn is told besides argv and environment: its file actions and
/// attributes. What the systems spell differently sits in the two guarded functions here.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }
    void dup2(int from, int to) {
        ::posix_spawn_file_actions_adddup2(&actions_, from, to);
        name(to);
    }
    void open_null(int to, int flags) {
        ::posix_spawn_file_actions_addopen(&actions_, to, "/dev/null", flags, 0);
        name(to);
    }

    /// Descriptors we inherited without close-on-exec must not reach the child either. On
    /// macOS the child then keeps only descriptors a file action names, so the standard ones
    /// left as they are get named too (when open: naming a closed one fails the spawn).
    void close_inherited() {
#if defined(__APPLE__)
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_CLOEXEC_DEFAULT);
        for (int fd = 0; fd < 3; ++fd) {
            if (!named_[fd] && ::fcntl(fd, F_GETFD) != -1) ::posix_spawn_file_actions_addinherit_np(&actions_, fd);
        }
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
        ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
    }

    /// The child starts in `folder` (glibc since 2.29, macOS since 10.15; elsewhere the
    /// option has no effect).
    void change_directory(const std::filesystem::path& folder) {
#if defined(__APPLE__) || defined(__GLIBC__)
        ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
#else
        (void)folder;
#endif
    }

private:
    void name(int fd) {
        if (fd >= 0 && fd < 3) named_[static_cast<std::size_t>(fd)] = true;
    }

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    std::array<bool, 3> named_{};
};

int wait_for(pid_t pid) noexcept {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::mutex spawned_mutex;
std::vector<pid_t> spawned_children;

/// In a forked child before exec: closes every descriptor above 2 except `keep`.
void close_all_but(int keep) noexcept {
#if defined(__linux__)
    if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
    ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0);
#else
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd != keep) ::close(fd);
    }
#endif
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::expected<Pipe, std::string> make_pipe() {
    int fds[2];
#if defined(__linux__)
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
#else
    if (::pipe(fds) != 0) return std::unexpected(errno_text(errno));
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    const iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
    return write_pieces(fd, std::span<const iovec>(&piece, 1));
}

std::expected<std::string, std::string> read_all(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv, const RunOptions& options) {
    auto child = ChildProcess::start(argv);
    if (!child) return std::unexpected(child.error());

    ProcessResult result;
    std::string_view pending = options.input;
    // Descriptors still polled; -1 once a stream is done with (the child owns them all).
    int in = child->stdin_fd(), out = child->stdout_fd(), err = child->stderr_fd();
    const auto done_with_input = [&] {
        child->close_stdin();
        in = -1;
    };
    if (pending.empty()) {
        done_with_input();
    } else {
        set_nonblocking(in);
    }
    set_nonblocking(out);
    set_nonblocking(err);

    // One poll loop feeds input and drains both outputs, so a chatty tool never blocks on a
    // full pipe while we are still writing to it.
    char buffer[65536];
    while (in >= 0 || out >= 0 || err >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        if (in >= 0) fds[count++] = {in, POLLOUT, 0};
        if (out >= 0) fds[count++] = {out, POLLIN, 0};
        if (err >= 0) fds[count++] = {err, POLLIN, 0};
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in) {
                const ssize_t n = ::write(fds[i].fd, pending.data(), pending.size());
                if (n > 0) pending.remove_prefix(static_cast<std::size_t>(n));
                if (n < 0 && errno != EINTR && errno != EAGAIN) result.input_error = errno_text(errno);
                if (result.input_error || pending.empty()) done_with_input();
                continue;
            }
            const bool is_out = fds[i].fd == out;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                auto& kept = is_out ? result.out : result.err;
                kept.append(buffer, static_cast<std::size_t>(n));
                if (kept.size() > options.output_limit) {
                    kept.resize(options.output_limit);
                    result.output_over_limit = true;
                }
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                (is_out ? out : err) = -1;
            }
        }
        if (result.output_over_limit) {
            child->kill(SIGKILL);
            break;
        }
    }
    const int status = child->wait();
    if (status >= 0 && status < 128) result.exit_code = status;
    return result;
}

std::expected<pid_t, std::string> spawn_process(const std::vector<std::string>& argv, ChildOutput output) {
    if (argv.empty()) return std::unexpected(std::string("empty command"));
    reap_finished_children();
    SpawnSetup setup;
    setup.open_null(STDIN_FILENO, O_RDONLY);
    if (output == ChildOutput::discard) setup.open_null(STDOUT_FILENO, O_WRONLY);
    if (output == ChildOutput::to_stderr) setup.dup2(STDERR_FILENO, STDOUT_FILENO);
    setup.close_inherited();
    pid_t pid = -1;
    auto args = c_argv(argv);
    if (const int rc = ::posix_spawnp(&pid, args[0], setup.actions(), setup.attributes(), args.data(), environ); rc != 0) {
        return std::unexpected(errno_text(rc));
    }
    const std::lock_guard lock(spawned_mutex);
    spawned_children.push_back(pid);
    return pid;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        const auto folder = rest.substr(0, colon);
        if (!folder.empty()) {
            auto candidate = std::filesystem::path(folder) / name;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

void reap_finished_children() noexcept {
    const std::lock_guard lock(spawned_mutex);
    std::erase_if(spawned_children, [](pid_t pid) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

std::expected<pid_t, std::string> spawn_detached(const std::vector<std::string>& argv, DetachedOptions options) {
    if (argv.empty()) return std::unexpected(std::string("empty command"));
    // Two hops: the intermediate child starts a new session, starts the program and exits at
    // once, so the program is adopted by init and never becomes our zombie. A close-on-exec
    // pipe carries the program's pid back, and exec's errno when exec fails. Both children
    // write to it, in either order, so each message is a whole {kind, value} pair written at
    // once (atomic on a pipe).
    enum : int { started = 0, fork_failed = 1, exec_failed = 2 };
    auto report = make_pipe();
    if (!report) return std::unexpected(report.error());
    UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const int in_fd = options.in ? options.in.get() : null_fd.get();
    const int out_fd = options.out ? options.out.get() : null_fd.get();
    const int err_fd = options.err ? options.err.get() : null_fd.get();
    auto args = c_argv(argv);

    const pid_t middle = ::fork();
    if (middle < 0) return std::unexpected(errno_text(errno));
    if (middle == 0) {
        ::setsid();
        const pid_t program = ::fork();
        if (program == 0) {
            ::dup2(in_fd, STDIN_FILENO);
            ::dup2(out_fd, STDOUT_FILENO);
            ::dup2(err_fd, STDERR_FILENO);
            ::signal(SIGPIPE, SIG_DFL);
            close_all_but(report->write.get());
            ::execvp(args[0], args.data());
            const int failure[2] = {exec_failed, errno};
            [[maybe_unused]] auto w = ::write(report->write.get(), failure, sizeof failure);
            ::_exit(127);
        }
        const int message[2] = {program < 0 ? fork_failed : started, program < 0 ? errno : static_cast<int>(program)};
        [[maybe_unused]] auto w = ::write(report->write.get(), message, sizeof message);
        ::_exit(0);
    }
    report->write.reset();
    wait_for(middle);

    // Until both children are gone (the program's copy closes on a successful exec).
    std::optional<pid_t> program;
    std::optional<int> failure;
    for (;;) {
        int message[2] = {};
        std::size_t got = 0;
        auto* bytes = reinterpret_cast<char*>(message);
        while (got < sizeof message) {
            const ssize_t n = ::read(report->read.get(), bytes + got, sizeof message - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < sizeof message) break;
        if (message[0] == started)
            program = message[1];
        else
            failure = message[1];
    }
    if (failure) return std::unexpected(errno_text(*failure));
    if (!program) return std::unexpected(std::string("could not start process"));
    return *program;
}

std::expected<ChildProcess, std::string> ChildProcess::start(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return std::unexpected(std::string("empty command"));
    auto in = make_pipe();
    auto out = make_pipe();
    auto err = make_pipe();
    if (!in || !out || !err) return std::unexpected(!in ? in.error() : !out ? out.error() : err.error());

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view item(*e);
        const auto name = item.substr(0, item.find('='));
        const auto overridden = [&](const std::string& o) { return o.substr(0, o.find('=')) == name; };
        if (std::ranges::any_of(options.env_overrides, overridden)) continue;
        if (std::ranges::find(options.env_removals, name) != options.env_removals.end()) continue;
        env_strings.emplace_back(item);
    }
    env_strings.insert(env_strings.end(), options.env_overrides.begin(), options.env_overrides.end());
    auto env = c_argv(env_strings);

    SpawnSetup setup;
    setup.dup2(in->read.get(), STDIN_FILENO);
    setup.dup2(out->write.get(), STDOUT_FILENO);
    setup.dup2(err->write.get(), STDERR_FILENO);
    setup.close_inherited();
    if (options.cwd) setup.change_directory(*options.cwd);
    ChildProcess child;
    auto args = c_argv(argv);
    if (const int rc = ::posix_spawnp(&child.pid_, args[0], setup.actions(), setup.attributes(), args.data(), env.data()); rc != 0) {
        return std::unexpected(errno_text(rc));
    }
    child.in_ = std::move(in->write);
    child.out_ = std::move(out->read);
    child.err_ = std::move(err->read);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), in_(std::move(other.in_)), out_(std::move(other.out_)), err_(std::move(other.err_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0) {
            kill(SIGKILL);
            wait_for(pid_);
        }
        pid_ = std::exchange(other.pid_, -1);
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(SIGKILL);
        wait_for(pid_);
    }
}

int ChildProcess::wait() noexcept {
    if (pid_ <= 0) return -1;
    const int status = wait_for(pid_);
    pid_ = -1;
    return status;
}

void ChildProcess::kill(int signal_number) const noexcept {
    if (pid_ > 0) ::kill(pid_, signal_number);
}

}  // namespace shared
