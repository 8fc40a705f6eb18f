#pragma once

#include <string>
#include <utility>

// The outcome of one of the agent's operations: success, or the text of
// what went wrong. Callers log the text behind a prefix or drop it; the
// kind tells apart the few failures that a caller answers differently.
class Result {
public:
    enum class Kind {
        Ok,
        Failed,
        Exists,   // what was to be made is there already
        Missing,  // what was asked of is not there at all
    };

    Result() = default;  // success
    static Result success() { return Result(); }
    static Result failure(std::string text) { return Result(Kind::Failed, std::move(text)); }
    static Result exists(std::string text) { return Result(Kind::Exists, std::move(text)); }
    static Result missing(std::string text) { return Result(Kind::Missing, std::move(text)); }

    bool ok() const { return kind_ == Kind::Ok; }
    Kind kind() const { return kind_; }
    const std::string &error() const { return text_; }

private:
    Result(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_ = Kind::Ok;
    std::string text_;
};

// The same with what a success gives: a value, or on failure an empty one.
template <typename T>
class ResultOf : public Result {
public:
    // Implicit both ways, so that an operation returns its value or its
    // failure as it is.
    // cppcheck-suppress noExplicitConstructor
    ResultOf(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor): a success
    // cppcheck-suppress noExplicitConstructor
    ResultOf(Result failed) : Result(std::move(failed)) {}  // NOLINT(google-explicit-constructor): a failure

    T &value() { return value_; }
    const T &value() const { return value_; }

private:
    T value_{};
};
