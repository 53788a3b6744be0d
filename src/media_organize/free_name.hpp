#pragma once

#include <filesystem>
#include <optional>

namespace media_organize {

/// Proposes target names that nothing occupies: the wanted path itself, then "Song (2).mp3",
/// "Song (3).mp3", … up to " (9998)" in the same folder, then one name made with the process
/// id. Each proposal is checked when it is made (its metadata, following links, cannot be
/// read); a proposal that is found taken when used is simply followed by the next.
class FreeNameSearch {
public:
    explicit FreeNameSearch(std::filesystem::path wanted);

    /// The next free candidate; the process-id name is proposed even when taken, as the last
    /// resort. Nothing once that has been proposed.
    [[nodiscard]] std::optional<std::filesystem::path> next();

private:
    [[nodiscard]] std::filesystem::path numbered(unsigned long number) const;

    std::filesystem::path wanted_;
    unsigned long next_number_ = 1;  ///< 1: the wanted path itself
    bool exhausted_ = false;
};

/// Whether something exists at `path` (its metadata can be read, following links).
[[nodiscard]] bool occupied(const std::filesystem::path& path) noexcept;

}  // namespace media_organize
