#pragma once

#include "shared/json/json.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace shared {

/// The part every SAX reader of this program shares: it puts the values of an event stream
/// into one JSON value, the way nlohmann's own DOM builder does. Readers derive from it and
/// add their own checks (duplicate members, depth, where the value goes).
class JsonValueBuilder {
protected:
    /// Starts a new value, built in `root`.
    void begin_value(Json& root) {
        root_ = &root;
        stack_.clear();
    }

    /// Where the next value goes: the root when nothing is open, else the open container (as
    /// the member named by the last key for an object; a member given twice keeps its last value).
    Json* place(Json&& value) {
        if (stack_.empty()) {
            *root_ = std::move(value);
            return root_;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        return &(parent[key_] = std::move(value));
    }

    void open_container(Json&& container) { stack_.push_back(place(std::move(container))); }

    /// Closes the innermost container; true when that completes the value.
    bool close_container() {
        stack_.pop_back();
        return stack_.empty();
    }

    void set_key(std::string&& name) { key_ = std::move(name); }

    /// The container open innermost; only while one is.
    [[nodiscard]] Json& innermost() const { return *stack_.back(); }
    [[nodiscard]] std::size_t open_depth() const noexcept { return stack_.size(); }

private:
    Json* root_ = nullptr;
    std::vector<Json*> stack_;
    std::string key_;
};

}  // namespace shared
