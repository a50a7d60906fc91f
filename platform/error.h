#pragma once
// A platform error: the domain and code name it for diagnostics, the message is the system's own
// text in the user's language (strerror, GIO's message).
//
// The one shape of a failure across the backend: a helper returns its Error (alone, or in a Result
// beside the value it could not make), and the code that drops it, going on without, writes it to
// the program's log, once.
#include <optional>
#include <string>
#include <utility>

namespace nubrio::platform {

struct Error {
    std::string domain;
    int code = 0;
    std::string message;

    // The user-facing text, shown under a fixed Spanish headline.
    const std::string& localizedDescription() const { return message; }

    // The full form for diagnostics on standard error: domain, code and text.
    std::string fullDescription() const {
        return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + message + "\"";
    }
};

// A value, or the Error that kept it from being made (C++20 has no std::expected).
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(std::move(error)) {}

    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // Only when there is no value.
    const Error& error() const { return *error_; }
    // The value, or none: for a caller that has already dealt with the error.
    std::optional<T> value() && { return std::move(value_); }

private:
    std::optional<T> value_;
    std::optional<Error> error_;
};

}  // namespace nubrio::platform
