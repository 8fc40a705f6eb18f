#pragma once

#include "common/sys.h"

#include <utility>

// Owns one open descriptor, or none (-1), and closes it when it goes, so
// that no early return leaks it. Moving hands it on.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor &&other) noexcept : fd_(other.release()) {}
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    // Hands the descriptor to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the one held now, where the order of closing matters, and
    // takes fd in its place.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            sys::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
