// Path confinement with hostile path texts, inside a fixture home that holds links out to a
// sentinel folder and into ".ssh". Whatever resolves must lie, with every link followed,
// inside one of the user-data roots; a path that must exist does; and nothing changes on
// disk. The first byte says whether the path may be new; the rest is the path text.

#include "file_ops/safe_resolve.hpp"
#include "support/fixture.hpp"

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

bool inside_a_root(const fs::path& path) {
    const fs::path& home = fuzz_support::Fixture::get().home();
    for (const auto root : file_ops::user_data_roots) {
        const fs::path relative = path.lexically_relative(home / root);
        if (!relative.empty() && *relative.begin() != "..") return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const auto existence = data[0] % 2 == 0 ? file_ops::Existence::required : file_ops::Existence::may_be_new;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto resolved = file_ops::safe_resolve(text, existence);
    if (resolved) {
        std::error_code error;
        if (!resolved->is_absolute()) fuzz_support::fail(fmt::format("resolved to a relative path: {}", resolved->string()));
        fs::path followed = fs::weakly_canonical(*resolved, error);
        if (error == std::errc::filename_too_long && existence == file_ops::Existence::may_be_new) {
            // A new name longer than the system allows passes confinement and fails at the
            // operation itself; what it can reach is decided by its folder.
            followed = fs::weakly_canonical(resolved->parent_path(), error) / resolved->filename();
        }
        if (error || !inside_a_root(followed)) {
            fuzz_support::fail(fmt::format("{} resolved to {}, which leads outside the roots", text, resolved->string()));
        }
        if (existence == file_ops::Existence::required && !fs::exists(fs::symlink_status(*resolved, error))) {
            fuzz_support::fail(fmt::format("{} resolved to {}, which does not exist", text, resolved->string()));
        }
    } else if (resolved.error().empty()) {
        fuzz_support::fail("a refusal without a reason");
    }
    fuzz_support::Fixture::get().check_sentinel();
    return 0;
}
