#pragma once

#include <span>
#include <string>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib {

/// A shared library opened at run time. It stays loaded until the process ends.
class dynamic_library {
public:
    /// Loads the first of `names` that can be loaded; null entries are skipped.
    void open_first(std::span<const char* const> names);

    /// The address of a symbol, or null when it is missing or nothing is loaded.
    void* symbol(const char* name) const;

    explicit operator bool() const { return handle_ != nullptr; }
    const std::string& file_name() const { return file_name_; }

private:
    void* handle_ = nullptr;
    std::string file_name_;
};

}  // namespace Processing::QEL::Plugins::Lib
