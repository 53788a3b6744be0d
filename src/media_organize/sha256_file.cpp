#include "media_organize/sha256_file.hpp"

#include "platform/file_calls.hpp"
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
    platform::advise_sequential(fd.get());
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
