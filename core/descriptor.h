#pragma once

#include <string>
#include <utility>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib {

/// Owns a file or socket descriptor.
class descriptor {
public:
    descriptor() = default;
    explicit descriptor(int number) : number_(number) {}
    descriptor(descriptor&& other) noexcept : number_(other.release()) {}
    descriptor& operator=(descriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~descriptor() { reset(); }

    explicit operator bool() const { return number_ >= 0; }
    int get() const { return number_; }
    int release() { return std::exchange(number_, -1); }
    void reset(int number = -1);

private:
    int number_ = -1;
};

/// Opens or creates a file for writing in a directory that others can write to. Anything planted at the path that is
/// not a regular file, such as a symbolic link or a FIFO, gives no descriptor.
descriptor open_shared_file(const std::string& path, int extra_flags = 0);

}  // namespace Processing::QEL::Plugins::Lib
