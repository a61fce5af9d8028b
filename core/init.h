#pragma once

#include <memory>

/// Keeps the library's process-wide context alive. Every sender, receiver, finder and the discovery server holds one,
/// so the library works whether or not the host calls `QELlib_initialize`.
class qellib_init {
public:
    /// Making it loads the configuration and raises the open-file limit.
    struct context {
        context();
    };

    qellib_init() : context_(acquire()) {}

    /// The live context, or a new one.
    static std::shared_ptr<context> acquire();

private:
    std::shared_ptr<context> context_;
};
