#include "media_organize/sha256_file.hpp"

#include "shared/fd.hpp"

// The plain context functions (SHA256_Init, _Update, _Final) only: the EVP interface, and in
// OpenSSL 3 the one-shot SHA256() built on it, bring OpenSSL's configuration and provider
// machinery (megabytes of code in a static link) for a digest that needs none of it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace media_organize {
namespace {

/// Reads up to `want` bytes at `offset` (or from the current position when negative).
/// Returns the count read (short only at end of file), or -1 on a read error.
ssize_t read_fully(int fd, unsigned char* buffer, std::size_t want, off_t offset) {
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n =
            offset < 0 ? ::read(fd, buffer + got, want - got) : ::pread(fd, buffer + got, want - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

/// Opens a regular file; a file replaced by a named pipe since the walk must not block us.
shared::UniqueFd open_for_reading(const std::filesystem::path& path) {
    shared::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) fd.reset();
    return fd;
}

}  // namespace

std::optional<Sha256Digest> sha256_file(const std::filesystem::path& path) {
    const shared::UniqueFd fd = open_for_reading(path);
    if (!fd) return std::nullopt;
#if defined(POSIX_FADV_SEQUENTIAL)
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(hash_block_size);
    SHA256_CTX context;
    SHA256_Init(&context);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.get(), hash_block_size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        SHA256_Update(&context, buffer.get(), static_cast<std::size_t>(n));
    }
    Sha256Digest digest;
    SHA256_Final(digest.data(), &context);
    return digest;
}

std::optional<Sha256Digest> sha256_edges(const std::filesystem::path& path, std::uint64_t size, std::size_t edge) {
    const shared::UniqueFd fd = open_for_reading(path);
    if (!fd) return std::nullopt;
    const std::size_t whole = size <= 2 * edge ? static_cast<std::size_t>(size) : 2 * edge;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(whole == 0 ? 1 : whole);
    ssize_t got = 0;
    if (size <= 2 * edge) {
        got = read_fully(fd.get(), buffer.get(), whole, -1);
    } else {
        const ssize_t head = read_fully(fd.get(), buffer.get(), edge, 0);
        const ssize_t tail = head < 0 ? -1 : read_fully(fd.get(), buffer.get() + edge, edge, static_cast<off_t>(size - edge));
        got = tail < 0 ? -1 : head + tail;
    }
    if (got < 0) return std::nullopt;
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, buffer.get(), static_cast<std::size_t>(got));
    Sha256Digest digest;
    SHA256_Final(digest.data(), &context);
    return digest;
}

std::string to_hex(const Sha256Digest& digest) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (const unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

}  // namespace media_organize
