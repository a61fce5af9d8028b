/*
 * Carries log lines from many threads to one writer thread. Callers format their message into a
 * pooled buffer and queue it; the writer takes lines off in order, puts time, name and level
 * before them, and collects them in output_ until a batch is full or old enough to write. The
 * mutex is not held during file writes, so a slow disk does not block callers. On destruction the
 * writer empties the queue, flushes and ends.
 */
#include "core/log/sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/threads/thread.h"

namespace Processing::QEL::Config {
namespace {

constexpr std::size_t longest_message = 8191;
constexpr std::size_t longest_line = 16383;
constexpr std::size_t batch_size = 1024 * 1024;
constexpr std::chrono::seconds flush_interval{5};

}  // namespace

logger::sink::sink(lib::descriptor file) : file_(std::move(file)) {
    // Leaves room for the line that takes the batch past its limit, so appending need not
    // reallocate.
    output_.reserve(batch_size + longest_line);
    // Comes last because the new thread uses the other members straight away.
    writer_ = lib::start_thread("logger", [this] { run(); });
}

logger::sink::~sink() {
    {
        const std::scoped_lock lock(mutex_);
        // Set under the mutex; otherwise the writer could test the flag, miss the notification and
        // sleep on while join waits.
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

void logger::sink::add(const std::string& name, log_level level, const char* format, std::va_list arguments) {
    line entry{std::chrono::system_clock::now(), level, name, buffers_.take(longest_message + sizeof "\n")};
    char* const text = reinterpret_cast<char*>(entry.text.get());
    const int wanted = std::vsnprintf(text, longest_message + 1, format, arguments);
    if (wanted <= 0) return;

    // vsnprintf returns the length that the whole message would have had. For 9000 the length
    // becomes 8191, the newline goes to index 8191 and the NUL to 8192, the last of the 8193 bytes
    // taken.
    const std::size_t length = std::min(static_cast<std::size_t>(wanted), longest_message);
    if (text[length - 1] != '\n') {
        text[length] = '\n';
        text[length + 1] = '\0';
    }
    {
        const std::scoped_lock lock(mutex_);
        queue_.push_back(std::move(entry));
    }
    wake_.notify_one();
}

void logger::sink::run() {
    while (const std::optional<line> entry = next_line()) {
        append(*entry);
        const auto now = std::chrono::steady_clock::now();
        // Starts the flush interval at the first line.
        if (!last_write_) last_write_ = now;
        if (output_.size() >= batch_size || now - *last_write_ >= flush_interval) flush();
    }
    flush();
}

std::optional<logger::sink::line> logger::sink::next_line() {
    const auto has_work = [this] { return stopping_ || !queue_.empty(); };
    std::unique_lock lock(mutex_);
    // With output pending, the wait is limited to five seconds, after which the quiet time is used
    // to write it and free cached buffers. The lock is released meanwhile so that callers can go
    // on queuing.
    if (!output_.empty() && !wake_.wait_for(lock, flush_interval, has_work)) {
        lock.unlock();
        flush();
        buffers_.trim();
        lock.lock();
    }
    wake_.wait(lock, has_work);
    // Checks the queue and not the flag, so lines queued before stopping are still handed out.
    if (queue_.empty()) return std::nullopt;

    line entry = std::move(queue_.front());
    queue_.pop_front();
    return entry;
}

void logger::sink::append(const line& entry) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(entry.time);
    const long long milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(entry.time.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);

    char text[longest_line + 1];
    if (std::snprintf(text, sizeof text, "[%s.%03lld] [%s] [%s] %s", date, milliseconds, entry.name.c_str(),
                      log_level_names[static_cast<std::size_t>(entry.level)],
                      reinterpret_cast<const char*>(entry.text.get())) > 0)
        output_ += text;
}

void logger::sink::flush() {
    for (std::string_view rest = output_; !rest.empty();) {
        const ssize_t written = ::write(file_.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        // On any other error the rest of the batch is dropped below, which keeps output_ from
        // growing while the file cannot be written.
        if (written <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    output_.clear();
    last_write_ = std::chrono::steady_clock::now();
}

}  // namespace Processing::QEL::Config
