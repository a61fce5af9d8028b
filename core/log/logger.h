#pragma once

#include <cstdarg>
#include <memory>
#include <string>

#include "core/log/level.h"

namespace Processing::QEL::Config {

/// A named writer of lines to the process's log file, which exists when "qel.log.enable" is true. Any thread may write.
class logger {
public:
    class sink;

    /// The live logger of that name, or a new one; `existed` tells which.
    static std::shared_ptr<logger> get(const std::string& name, bool* existed = nullptr);

    ~logger();

    bool is_enabled(log_level level) const { return sink_ && level >= threshold_; }

    /// Queues one line, printf-style; it needs no newline.
    [[gnu::format(printf, 3, 4)]] void write(log_level level, const char* format, ...) const noexcept;
    void vwrite(log_level level, const char* format, std::va_list arguments) const noexcept;

private:
    explicit logger(std::string name);

    std::string name_;
    log_level threshold_ = log_level::info;
    std::shared_ptr<sink> sink_;
};

}  // namespace Processing::QEL::Config
