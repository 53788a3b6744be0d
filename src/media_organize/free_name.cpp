#include "media_organize/free_name.hpp"

#include "media_organize/path_text.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace media_organize {
namespace {

constexpr unsigned long last_number = 9998;

}  // namespace

bool occupied(const std::filesystem::path& path) noexcept {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

FreeNameSearch::FreeNameSearch(std::filesystem::path wanted) : wanted_(std::move(wanted)) {}

std::filesystem::path FreeNameSearch::numbered(unsigned long number) const {
    const std::string& text = wanted_.native();
    const std::string_view name = file_name_of(text).value_or("");
    const std::string_view folder = parent_of(text).value_or("");
    const auto extension = extension_of(name);
    std::string candidate = fmt::format("{} ({})", stem_of(name), number);
    if (extension) candidate = fmt::format("{}.{}", candidate, *extension);
    return std::filesystem::path(folder.empty() ? std::string_view(".") : folder) / candidate;
}

std::optional<std::filesystem::path> FreeNameSearch::next() {
    if (exhausted_) return std::nullopt;
    while (next_number_ <= last_number) {
        const unsigned long number = next_number_++;
        auto candidate = number == 1 ? wanted_ : numbered(number);
        if (!occupied(candidate)) return candidate;
    }
    exhausted_ = true;
    return numbered(static_cast<unsigned long>(::getpid()));
}

}  // namespace media_organize
