/*
 * Hands out named loggers and opens the log file that they share. A lookup goes through a locked
 * registry, and a new logger reads its settings once, in its constructor, so a later change of
 * configuration does not reach it. While logging is off, sink_ stays null and messages are dropped
 * before they are formatted.
 */
#include "core/log/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "core/api_guard.h"
#include "core/config/configuration.h"
#include "core/log/sink.h"
#include "core/process.h"
#include "core/singleton.h"

namespace Processing::QEL::Config {
namespace {

// Holds weak references, so that the registry does not keep a logger alive after its last user
// lets go.
struct logger_registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<logger>> by_name;
};

// Examines the open descriptor and not the path, so the file that is checked is the one that will
// be written.
bool is_only_ours(const lib::descriptor& file) {
    struct stat status {};
    return ::fstat(file.get(), &status) == 0 && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

/// Another user's file at the path would be written into and stay theirs, and a second link to one of our own files
/// would have it changed elsewhere: such a file is replaced where the directory allows it, else nothing is logged.
lib::descriptor open_log_file(const std::string& path) {
    lib::descriptor file = lib::open_shared_file(path, O_APPEND);
    if (!file || is_only_ours(file)) return file;
    file.reset();
    if (::unlink(path.c_str()) != 0) return {};
    // O_EXCL makes this fail if another file has appeared at the path since the unlink.
    file = lib::open_shared_file(path, O_APPEND | O_EXCL);
    return file && is_only_ours(file) ? std::move(file) : lib::descriptor();
}

std::unique_ptr<logger::sink> open_sink() {
    std::string directory = get_string(config_get(), "qel.log.dir");
    if (directory.empty()) directory = lib::temp_dir();
    if (!directory.ends_with('/')) directory += '/';

    // The process ID in the name keeps processes that share a directory from writing to the same
    // file.
    lib::descriptor file = open_log_file(directory + "qel_log_" + std::to_string(::getpid()) + ".txt");
    return file ? std::make_unique<logger::sink>(std::move(file)) : nullptr;
}

}  // namespace

std::shared_ptr<logger> logger::get(const std::string& name, bool* existed) {
    static lib::never_destroyed<logger_registry> loggers;
    const std::scoped_lock lock(loggers->mutex);
    // Must run before the entry below is looked up: a new entry is empty, counts as expired, and
    // would be erased while still referred to.
    std::erase_if(loggers->by_name, [](const auto& entry) { return entry.second.expired(); });

    std::weak_ptr<logger>& entry = loggers->by_name[name];
    std::shared_ptr<logger> found = entry.lock();
    if (existed) *existed = found != nullptr;
    if (!found) entry = found = std::shared_ptr<logger>(new logger(name));
    return found;
}

logger::logger(std::string name) : name_(std::move(name)) {
    if (!get_bool(config_get(), "qel.log.enable")) return;
    // An unknown level name leaves the default threshold, info.
    threshold_ = parse_log_level(get_string(config_get(), "qel.log.level")).value_or(threshold_);
    sink_ = lib::weak_singleton<sink>::get_or_make(open_sink);
}

logger::~logger() = default;

void logger::write(log_level level, const char* format, ...) const noexcept {
    std::va_list arguments;
    va_start(arguments, format);
    vwrite(level, format, arguments);
    va_end(arguments);
}

void logger::vwrite(log_level level, const char* format, std::va_list arguments) const noexcept {
    // is_enabled also ensures that sink_ is not null. This function is noexcept, so an exception
    // that got out of the sink and past this line would end the process.
    if (is_enabled(level)) lib::guarded([&] { sink_->add(name_, level, format, arguments); });
}

}  // namespace Processing::QEL::Config
