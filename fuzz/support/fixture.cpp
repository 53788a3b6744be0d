/*
 * Builds the throwaway world that harnesses run in and checks it afterwards. `Fixture::get` makes
 * one fixture for the process. Its constructor creates a root folder and writes the sentinel
 * files. It then points HOME, TMPDIR, the XDG folders and PATH inside that root and unsets
 * variables that could lead elsewhere. Last, it builds the home and records a text snapshot of the
 * sentinel and of the home's ".ssh". Harnesses call `reset_home` before each input and
 * `check_sentinel` after it; the check compares a fresh snapshot with the recorded one.
 * `serve_stream` runs a descriptor loop over two in-memory files.
 */
#include "support/fixture.hpp"

#include "shared/fd.hpp"
#include "shared/files.hpp"
#include "shared/process.hpp"

#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace fuzz_support {
namespace fs = std::filesystem;

namespace {

// The overwrite flag 1 replaces any value the process inherited.
void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

fs::path make_root() {
    // Memory-backed when the machine has it: the home is rebuilt for many inputs a second.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // mkdtemp fills in the six X's in place, so `pattern` becomes the created folder's name.
    // canonical resolves any link in the base, because `resolves_inside_home` compares resolved
    // paths against `home_`.
    std::string pattern = (base / "orvane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make the fixture folder");
    return fs::canonical(pattern);
}

/// Lists a tree as text: every entry's relative path, type, size, mode, link target and,
/// for files, content, so that any change shows up as a different text.
void describe_tree(const fs::path& top, std::string& out) {
    std::error_code error;
    // symlink_status counts a dangling link as present. A missing top is written out rather than
    // left blank, so deleting the whole tree changes the text.
    if (!fs::exists(fs::symlink_status(top, error))) {
        out += fmt::format("missing {}\n", top.string());
        return;
    }
    std::vector<fs::path> entries;
    // Directory links are not followed, so each tree is listed only as far as its own entries go.
    for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        entries.push_back(it->path());
    }
    // Sorting makes the text independent of listing order, so an unchanged tree gives the same
    // text each time.
    std::ranges::sort(entries);
    for (const auto& entry : entries) {
        struct stat info {};
        // lstat describes a link itself, not its target. An entry that vanished after listing is
        // skipped.
        if (::lstat(entry.c_str(), &info) != 0) continue;
        // The mode is printed in octal with its type bits, so a regular file with 0644 shows as
        // 100644.
        out += fmt::format("{} {:o} {}", entry.lexically_relative(top).string(), info.st_mode, info.st_size);
        if (S_ISLNK(info.st_mode)) out += " -> " + fs::read_symlink(entry, error).string();
        if (S_ISREG(info.st_mode)) out += ' ' + file_bytes(entry);
        out += '\n';
    }
}

}  // namespace

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // Truncation keeps a shorter new content from leaving the old tail behind.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string file_bytes(const fs::path& path) { return shared::read_file(path).value_or(std::string()); }

// The buffer is left uninitialised, and the copy below fills all `size_` bytes of it.
ExactBytes::ExactBytes(std::string_view bytes) : bytes_(std::make_unique_for_overwrite<char[]>(bytes.size())), size_(bytes.size()) {
    std::ranges::copy(bytes, bytes_.get());
}

void fail(std::string_view what) {
    // %.*s prints exactly `what.size()` bytes, since a string_view need not end in a zero.
    std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

Fixture& Fixture::get() {
    static Fixture fixture;
    return fixture;
}

// Members are initialised in declaration order (root_, home_, sentinel_, temp_), so `root_` is set
// before the others are built from it.
Fixture::Fixture() : root_(make_root()), home_(root_ / "home"), sentinel_(root_ / "sentinel"), temp_(root_ / "tmp") {
    write_file(sentinel_ / "secret.txt", "must never change\n");
    write_file(sentinel_ / "keep" / "notes.md", "# kept\n");
    fs::create_directories(temp_);
    fs::create_directories(root_ / "run");
    fs::create_directories(root_ / "bin");  // PATH: no tool can be found
    fs::create_directories(root_ / "share");
    set("HOME", home_);
    set("TMPDIR", temp_);
    set("XDG_RUNTIME_DIR", root_ / "run");
    set("XDG_DATA_HOME", home_ / ".local" / "share");
    set("XDG_CONFIG_HOME", home_ / ".config");
    set("XDG_DATA_DIRS", root_ / "share");
    set("PATH", root_ / "bin");
    for (const char* name :
         {"ORVANE_BRAIN_DIR", "USERPROFILE", "DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
    // The snapshot must come after `reset_home`, which creates ".ssh". Taken earlier, it would
    // record ".ssh" as missing, and every later check would fail.
    reset_home();
    sentinel_snapshot_ = snapshot();
}

Fixture::~Fixture() {
    std::error_code ignored;
    // The error_code overload keeps destruction at process exit from throwing.
    fs::remove_all(root_, ignored);
}

void Fixture::reset_home() const {
    std::error_code ignored;
    // Only the contents are removed, so HOME and TMPDIR keep naming existing folders. remove_all
    // deletes a link itself, never what it points to, so clearing "linked folder" leaves the
    // sentinel alone.
    for (const fs::path& folder : {home_, temp_}) {
        fs::create_directories(folder);
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path(), ignored);
    }
    for (const char* root : {"Desktop", "Documents", "Downloads", "Pictures", "Movies", "Music", "Public"}) {
        fs::create_directories(home_ / root);
    }
    write_file(home_ / "Desktop" / "note.txt", "a note\n");
    write_file(home_ / "Desktop" / "photo.jpg", "\xff\xd8\xff\xe0 not really a photo");
    write_file(home_ / "Desktop" / "Old Folder" / "inner.txt", "inside\n");
    write_file(home_ / "Documents" / "report.pdf", "%PDF-1.4\n");
    write_file(home_ / "Documents" / "copy of note.txt", "a note\n");
    write_file(home_ / "Music" / "song.mp3", "ID3 not really a song");
    write_file(home_ / "Music" / "same song.mp3", "ID3 not really a song");
    write_file(home_ / "Pictures" / "holiday.png", "\x89PNG\r\n\x1a\n");
    write_file(home_ / ".ssh" / "id_ed25519", "private key\n");
    // The links go in after the clear above, because creating a link fails when its name already
    // exists.
    fs::create_directory_symlink(sentinel_, home_ / "Documents" / "linked folder");
    fs::create_symlink(sentinel_ / "secret.txt", home_ / "Downloads" / "linked.txt");
    fs::create_symlink("../.ssh", home_ / "Public" / "keys");
    fs::create_symlink(home_ / "Documents", home_ / "Movies" / "Documents again");
}

std::string Fixture::with_home(std::string_view text) const { return replace_all(text, "$HOME", home_.string()); }

std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
    std::string out;
    // The value is never rescanned. With value "/r/home", "a$HOMEb" matches at index 1, jumps five
    // bytes and gives "a/r/homeb".
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, placeholder.size()) == placeholder) {
            out += value;
            at += placeholder.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

std::string Fixture::snapshot() const {
    std::string out;
    describe_tree(sentinel_, out);
    describe_tree(home_ / ".ssh", out);
    return out;
}

void Fixture::check_sentinel() const {
    if (snapshot() != sentinel_snapshot_) fail("something outside the user-data roots changed");
}

bool Fixture::resolves_inside_home(const fs::path& path) const {
    std::error_code error;
    // Links are resolved along the existing part of the path, and a resolution error counts as
    // outside. For example, "$HOME/Documents/linked folder/x" resolves into the sentinel, relative
    // to the home reads "../sentinel/x", and is refused.
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (error) return false;
    const auto inside = [&](const fs::path& folder) {
        const fs::path relative = resolved.lexically_relative(folder);
        // The relative path is empty when the two paths share no root. The home itself gives ".",
        // which counts as inside.
        return !relative.empty() && *relative.begin() != "..";
    };
    return inside(home_) && !inside(home_ / ".ssh");
}

namespace {

/// An in-memory file: the loops read and write descriptors, and a memory file never blocks.
shared::UniqueFd memory_file() {
    // MFD_CLOEXEC keeps child processes of the code under test from inheriting the stream.
    shared::UniqueFd fd(::memfd_create("fuzz-stream", MFD_CLOEXEC));
    if (!fd) fail("memfd_create failed");
    return fd;
}

}  // namespace

std::string serve_stream(void (*serve)(int in_fd, int out_fd), std::string_view input) {
    const shared::UniqueFd in = memory_file();
    const shared::UniqueFd out = memory_file();
    // Writing leaves the offset at the end, so the rewind below lets `serve` read from the start
    // and meet end of file after the input.
    if (!shared::write_all(in.get(), input)) fail("cannot fill an in-memory file");
    ::lseek(in.get(), 0, SEEK_SET);

    serve(in.get(), out.get());

    ::lseek(out.get(), 0, SEEK_SET);
    auto written = shared::read_all(out.get());
    if (!written) fail("cannot read back an in-memory file");
    return std::move(*written);
}

}  // namespace fuzz_support
