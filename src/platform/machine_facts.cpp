#include "platform/machine_facts.hpp"

#include "shared/process.hpp"
#include "shared/text.hpp"

#if defined(__linux__)
#include <sys/sysinfo.h>
#endif

#include <limits>
#include <string>
#include <vector>

namespace platform {
namespace {

/// Splits valid UTF-8 text at runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0, field_start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const bool space = shared::is_unicode_space(shared::next_code_point(text, pos));
        if (space && field_start != std::string_view::npos) {
            fields.push_back(text.substr(field_start, at - field_start));
            field_start = std::string_view::npos;
        } else if (!space && field_start == std::string_view::npos) {
            field_start = at;
        }
    }
    if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start));
    return fields;
}

std::uint64_t sysctl_memsize() {
    const auto run = shared::run_process({"sysctl", "-n", "hw.memsize"});
    return run ? parse_sysctl_number(run->out) : 0;
}

std::uint64_t kernel_total_ram() {
#if defined(__linux__)
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return 0;
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(std::uint64_t{info.totalram}, std::uint64_t{info.mem_unit}, &total)) return 0;
    return total;
#else
    return 0;
#endif
}

}  // namespace

std::uint64_t parse_sysctl_number(std::string_view output) noexcept {
    if (!shared::is_valid_utf8(output)) return 0;
    return shared::parse_u64(shared::trim(output)).value_or(0);
}

std::uint64_t parse_df_available_bytes(std::string_view output) {
    const std::string text = shared::utf8_lossy(output);
    const auto first_break = text.find('\n');
    if (first_break == std::string::npos) return 0;
    std::string_view line = std::string_view(text).substr(first_break + 1);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto fields = split_white_space(line);
    if (fields.size() < 4) return 0;
    const auto blocks = shared::parse_u64(fields[3]);
    if (!blocks || *blocks > std::numeric_limits<std::uint64_t>::max() / 1024) return 0;
    return *blocks * 1024;
}

std::uint64_t total_ram_bytes(Os os) { return os == Os::macos ? sysctl_memsize() : kernel_total_ram(); }

std::uint64_t free_disk_bytes(const std::filesystem::path& folder) {
    const auto run = shared::run_process({"df", "-kP", folder.native()});
    return run ? parse_df_available_bytes(run->out) : 0;
}

}  // namespace platform
