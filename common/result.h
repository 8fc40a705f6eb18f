#pragma once

#include <string>
#include <utility>

// The outcome of one of the agent's operations: success, or the text of
// what went wrong. Callers log the text behind a prefix or drop it.
class Result {
public:
    static Result success() { return Result(); }
    static Result failure(std::string text)
    {
        Result result;
        result.failed_ = true;
        result.text_ = std::move(text);
        return result;
    }

    bool ok() const { return !failed_; }
    const std::string &error() const { return text_; }

private:
    bool failed_ = false;
    std::string text_;
};
