#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace fuzz_support {

/// The world a harness runs in: a throwaway folder holding a home with the user-data roots
/// and a few files, a "sentinel" folder beside the home that nothing may change, links from
/// inside the home out to the sentinel, and an environment (HOME, TMPDIR, the XDG folders,
/// an empty PATH) that names only places inside it. Code under test that follows the
/// environment cannot reach anything else, and code that escapes is caught by `check_sentinel`.
class Fixture {
public:
    /// The one fixture of the process, made on first use and removed when the process exits.
    static Fixture& get();
    ~Fixture();
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
    [[nodiscard]] const std::filesystem::path& home() const noexcept { return home_; }
    [[nodiscard]] const std::filesystem::path& sentinel() const noexcept { return sentinel_; }
    [[nodiscard]] const std::filesystem::path& temp() const noexcept { return temp_; }

    /// Builds the home afresh, so each input starts from the same files.
    void reset_home() const;

    /// Aborts with a message when anything in the sentinel folder or in the home's ".ssh"
    /// (inside the home but outside every user-data root) differs from how it was made.
    void check_sentinel() const;

    /// `text` with each "$HOME" replaced by the home's path, so that seeds can name files in
    /// a home whose place is only known at run time.
    [[nodiscard]] std::string with_home(std::string_view text) const;

    /// Whether `path`, with every link resolved, lies inside the home and outside ".ssh".
    [[nodiscard]] bool resolves_inside_home(const std::filesystem::path& path) const;

private:
    Fixture();
    [[nodiscard]] std::string snapshot() const;

    std::filesystem::path root_, home_, sentinel_, temp_;
    std::string sentinel_snapshot_;
};

/// A copy of an input in a heap buffer of exactly its size, so that the input ends where the
/// buffer does and AddressSanitizer catches a read of even one byte past the end. A string or a
/// mapped file would not: a string keeps a terminating zero and spare room after its bytes, a
/// mapping the rest of its last page. Harnesses hand code under test their input through this
/// (libFuzzer's own `data` is such a buffer too, so views of it that reach its end are as good).
class ExactBytes {
public:
    explicit ExactBytes(std::string_view bytes);
    ExactBytes(const std::uint8_t* data, std::size_t size) : ExactBytes(std::string_view(reinterpret_cast<const char*>(data), size)) {}
    [[nodiscard]] std::string_view view() const noexcept { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

/// Aborts the run with `what` on standard error: libFuzzer records the input as a crash.
[[noreturn]] void fail(std::string_view what);

/// Writes `bytes` as the whole content of `path`, creating its folders.
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// The whole content of `path`; empty when it cannot be read.
[[nodiscard]] std::string file_bytes(const std::filesystem::path& path);

/// `text` with every `placeholder` replaced by `value`.
[[nodiscard]] std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value);

/// Runs a loop that serves requests from one descriptor to another (the bridge's, the tool
/// server's) on `input` as its whole input stream, and returns everything it wrote.
[[nodiscard]] std::string serve_stream(void (*serve)(int in_fd, int out_fd), std::string_view input);

}  // namespace fuzz_support
