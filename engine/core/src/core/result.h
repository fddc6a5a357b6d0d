// A value or an error: how fallible operations answer. Errors are lower-case English messages without a final
// period; there are no error codes and no exceptions across module boundaries. A layer whose callers word the
// message themselves (the strict JSON reader) answers a structured error instead, turned into text by them.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace core {

struct Error {
    std::string message;
};

inline Error error(std::string message) { return Error{std::move(message)}; }

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The error's text for a plain Error, else the error value itself.
    decltype(auto) error() const {
        if constexpr (std::is_same_v<E, Error>) {
            return (std::get<1>(v_).message);
        } else {
            return (std::get<1>(v_));
        }
    }

private:
    std::variant<T, E> v_;
};

// For operations that answer nothing on success.
struct Ok {};
using Status = Result<Ok>;

}  // namespace core