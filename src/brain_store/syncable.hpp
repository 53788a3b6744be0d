#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace brain_store {

/// A store the extension synchronises, and the row member that holds each row's key.
struct SyncableStore {
    std::string_view name;
    std::string_view key_field;
};

/// The six syncable stores, in the order a push walks them.
inline constexpr std::array<SyncableStore, 6> syncable_stores{{
    {"events", "id"},
    {"tags", "id"},
    {"summaries", "id"},
    {"archive", "id"},
    {"archive_content", "archive_id"},
    {"embeddings", "archive_id"},
}};

/// The key field of a syncable store (exact, case-sensitive name), or nothing for any other name.
[[nodiscard]] constexpr std::optional<std::string_view> key_field(std::string_view store) noexcept {
    for (const auto& s : syncable_stores) {
        if (s.name == store) return s.key_field;
    }
    return std::nullopt;
}

}  // namespace brain_store
