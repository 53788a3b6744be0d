#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace shared {

template <typename Signature>
class UniqueFunction;

/// A callable that may own move-only state (a lock's hold, a socket), for the places that keep
/// work to run later. The standard's own `move_only_function` is missing from the libc++ that
/// Apple ships, so the project carries this small one: move-only, called through a non-const
/// call operator, empty when default-constructed or moved from.
template <typename Result, typename... Args>
class UniqueFunction<Result(Args...)> {
public:
    UniqueFunction() = default;

    template <typename Callable>
    requires(!std::same_as<std::remove_cvref_t<Callable>, UniqueFunction> &&
             std::is_invocable_r_v<Result, std::decay_t<Callable>&, Args...>)
        UniqueFunction(Callable&& callable)  // NOLINT(google-explicit-constructor): used like a lambda
        : target_(std::make_unique<Holder<std::decay_t<Callable>>>(std::forward<Callable>(callable))) {}

    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;
    ~UniqueFunction() = default;

    explicit operator bool() const noexcept { return target_ != nullptr; }

    /// Calling an empty one is a programming error, as with the standard's wrappers.
    Result operator()(Args... args) { return target_->call(std::forward<Args>(args)...); }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual Result call(Args&&... args) = 0;
    };

    template <typename Function>
    struct Holder final : Callable {
        template <typename Given>
        explicit Holder(Given&& given) : function(std::forward<Given>(given)) {}
        Result call(Args&&... args) override {
            if constexpr (std::is_void_v<Result>) {
                std::invoke(function, std::forward<Args>(args)...);
            } else {
                return std::invoke(function, std::forward<Args>(args)...);
            }
        }
        Function function;
    };

    std::unique_ptr<Callable> target_;
};

}  // namespace shared
