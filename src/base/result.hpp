#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "base/app_error.hpp"

namespace vantrel {

// A value or the AppError that stopped it; every fallible function returns one.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(AppError error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(data_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(data_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(data_));
    }

    const AppError& error() const& {
        assert(!ok());
        return std::get<1>(data_);
    }
    AppError&& error() && {
        assert(!ok());
        return std::get<1>(std::move(data_));
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, AppError> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(AppError error) : error_(std::in_place, std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    const AppError& error() const& {
        assert(!ok());
        return *error_;
    }
    AppError&& error() && {
        assert(!ok());
        return std::move(*error_);
    }

private:
    std::optional<AppError> error_;
};

inline Result<void> success() { return {}; }

}  // namespace vantrel

#define VANTREL_CONCAT_INNER(a, b) a##b
#define VANTREL_CONCAT(a, b) VANTREL_CONCAT_INNER(a, b)

// TRY(auto name, expr): evaluates expr and returns its error from the calling
// function, else binds its value to the declaration.
#define TRY(declaration, expression)                                     \
    auto VANTREL_CONCAT(try_result_, __LINE__) = (expression);           \
    if (!VANTREL_CONCAT(try_result_, __LINE__).ok())                     \
        return std::move(VANTREL_CONCAT(try_result_, __LINE__)).error(); \
    declaration = std::move(VANTREL_CONCAT(try_result_, __LINE__)).value()

// TRY_VOID(expr): returns the error of a Result<void> (or any Result) from the calling function.
#define TRY_VOID(expression)                                          \
    do {                                                              \
        auto try_result_ = (expression);                              \
        if (!try_result_.ok()) return std::move(try_result_).error(); \
    } while (false)
