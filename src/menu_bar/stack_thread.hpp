#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace menu_bar {

/// Runs `work` on a new thread whose stack is `stack_size` bytes and waits for it to finish.
/// Fails (without running `work`) only when the thread cannot be created.
[[nodiscard]] std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work);

}  // namespace menu_bar
