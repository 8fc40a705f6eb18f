#pragma once

#include <string>
#include <utility>

// The outcome of one of the agent's operations: success, or the text of
// what went wrong. Callers log the text behind a prefix or drop it; the
// kind tells apart the one failure that a caller answers differently.
class Result {
public:
    enum class Kind {
        Ok,
        Failed,
        Exists,  // what was to be made is there already
    };

    Result() = default;  // success
    static Result success() { return Result(); }
    static Result failure(std::string text) { return Result(Kind::Failed, std::move(text)); }
    static Result exists(std::string text) { return Result(Kind::Exists, std::move(text)); }

    bool ok() const { return kind_ == Kind::Ok; }
    Kind kind() const { return kind_; }
    const std::string &error() const { return text_; }

private:
    Result(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_ = Kind::Ok;
    std::string text_;
};
