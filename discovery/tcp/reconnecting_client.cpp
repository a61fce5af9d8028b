#include "discovery/tcp/reconnecting_client.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <string>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "core/api_guard.h"
#include "core/memory/give_back.h"
#include "core/network/io_instance.h"
#include "core/network/socket_options.h"
#include "core/singleton.h"
#include "core/threads/wait_count.h"
#include "discovery/tcp/newest_message.h"

namespace qel::reference::mdns {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr std::size_t read_size = 8192;

constexpr const char* refusal = "it sent what no server should";

/// A machine's list is a few kilobytes. A client that has read messages much longer, as a stranger's server can make
/// it, has had the allocator take memory for them and their parse trees that it keeps once the client is gone, unless
/// it is asked to give it back.
constexpr std::size_t longest_kept_by_the_allocator = 64 << 10;

std::string spoken(std::chrono::milliseconds delay) {
    if (delay >= 1s && delay % 1s == 0ms) return std::to_string(delay / 1s) + " s";
    return std::to_string(delay.count()) + " ms";
}

/// The two unnamed threads of all clients that have none of their own.
struct io_service : io_instance {
    io_service() : io_instance(2, 0, nullptr) {}
};

std::shared_ptr<io_instance> get_io_service(bool own_thread) {
    if (own_thread) return std::make_shared<io_instance>(1);
    return lib::weak_singleton<io_service>::get();
}

}  // namespace

class reconnecting_client::connection {
public:
    connection(const server_address& server, options chosen)
        : server_(server.address, server.port),
          options_(std::move(chosen)),
          service_(get_io_service(options_.own_thread)),
          reader_(options_.longest_message) {
        if (options_.newest_every) newest_.emplace(*options_.newest_every);
    }

    ~connection() {
        {
            const std::scoped_lock lock(mutex_);
            end_attempt();
        }
        outstanding_.wait_zero();
        if (has_read_long_messages_) memory::give_back_freed_memory();
    }

    void start() {
        const std::scoped_lock lock(mutex_);
        connect();
    }

private:
    /// Makes the completion handler of an operation of the current attempt. It runs under the lock, and not at all when
    /// the attempt has ended in the meantime, even though the operation succeeded.
    template <class Handler>
    auto completion(Handler handler) {
        auto counted = std::make_unique<wait_count::guard>(outstanding_);
        outstanding_.increment();
        return [this, counted = std::move(counted), attempt = attempt_, handler](auto... result) {
            const std::scoped_lock lock(mutex_);
            if (attempt != attempt_) return;
            try {
                handler(result...);
            } catch (...) {
                lib::guarded([this] { retry_later("a fault in handling what came"); });
            }
        };
    }

    template <class Action>
    void after(std::chrono::milliseconds delay, Action action) {
        timer_.expires_after(delay);
        timer_.async_wait(completion([action](asio::error_code cancelled) {
            if (!cancelled) action();
        }));
    }

    void connect() {
        socket_.async_connect(server_, completion([this](asio::error_code error) {
                                  error ? retry_later(error.message()) : on_connect();
                              }));
        if (const auto limit = options_.schedule.connect_limit)
            after(*limit, [this, limit] {
                if (!connected_) retry_later("no answer within " + spoken(*limit));
            });
    }

    void on_connect() {
        connected_ = true;
        retries_ = 0;
        failing_ = false;
        log(config::log_level::info, "connected");
        if (options_.keep_alive) network::keep_alive(socket_.native_handle());
        read();
        if (!options_.greeting.empty()) write({options_.greeting.c_str(), options_.greeting.size() + 1});
    }

    /// A failure shows in the read. asio's own loop would use the socket outside the lock.
    void write(asio::const_buffer bytes) {
        socket_.async_write_some(bytes, completion([this, bytes](asio::error_code error, std::size_t written) {
                                     if (!error && written < bytes.size()) write(bytes + written);
                                 }));
    }

    void read() {
        const auto on_read = [this](asio::error_code error, std::size_t size) {
            if (error == asio::error::eof) return retry_later("closed by the server");
            if (error) return retry_later(error.message());
            if (!deliver({buffer_.data(), size}))
                return retry_later("a message longer than " + std::to_string(options_.longest_message) + " bytes");
            if (refused_) return retry_later(refusal);
            read();
        };
        socket_.async_read_some(asio::buffer(buffer_), completion(on_read));
    }

    bool deliver(std::string_view bytes) {
        const auto note_length = [this](std::string_view message) {
            if (message.size() > longest_kept_by_the_allocator) has_read_long_messages_ = true;
        };
        if (!newest_)
            return reader_.add(bytes, [&](std::string_view message) {
                note_length(message);
                hand_on(message);
            });
        const bool fits = reader_.add(bytes, [&](std::string_view message) {
            note_length(message);
            newest_->replace(message);
        });
        if (fits && newest_->waits() && !newest_timer_set_) schedule_newest();
        return fits;
    }

    /// Once it has been refused, the rest of what came is not.
    void hand_on(std::string_view message) {
        if (options_.on_message && !refused_) lib::guarded([&] { refused_ = !options_.on_message(message); });
    }

    void schedule_newest() {
        asio::error_code error;
        const steady::time_point now = steady::now(), due = newest_->due(now, socket_.available(error) > 0);
        if (due <= now) return hand_on(newest_->take(now));
        newest_timer_set_ = true;
        newest_timer_.expires_at(due);
        newest_timer_.async_wait(completion([this](asio::error_code cancelled) {
            newest_timer_set_ = false;
            if (!cancelled && newest_->waits()) hand_on(newest_->take(steady::now()));
            if (refused_) retry_later(refusal);
        }));
    }

    void retry_later(const std::string& cause) {
        const bool was_connected = connected_;
        end_attempt();

        const reconnect_schedule& schedule = options_.schedule;
        const auto delay = was_connected ? schedule.after_loss : schedule.after_failure[retries_];
        retries_ = std::min(retries_ + 1, schedule.after_failure.size() - 1);
        after(delay, [this] { connect(); });
        if (was_connected)
            log(config::log_level::info, "connection lost (" + cause + "); connecting again in " + spoken(delay));
        else if (!std::exchange(failing_, true))
            log(config::log_level::warning, "cannot connect (" + cause + "); trying again in " + spoken(delay));
        else
            log(config::log_level::debug, "still cannot connect (" + cause + "); trying again in " + spoken(delay));
        if (was_connected && options_.on_lost) options_.on_lost();
    }

    void log(config::log_level level, const std::string& what) const {
        if (options_.log) options_.log->write(level, "%s: %s", options_.described_as.c_str(), what.c_str());
    }

    void end_attempt() {
        ++attempt_;
        connected_ = false;
        refused_ = false;
        reader_.reset();
        if (newest_) newest_->clear();
        newest_timer_set_ = false;
        newest_timer_.cancel();
        timer_.cancel();
        asio::error_code ignored;
        socket_.shutdown(asio::socket_base::shutdown_both, ignored);
        socket_.close(ignored);
    }

    const asio::ip::tcp::endpoint server_;
    const options options_;
    const std::shared_ptr<io_instance> service_;
    wait_count outstanding_;

    message_reader reader_;  // guarded by `mutex_`
    std::mutex mutex_;       // guards everything below
    asio::ip::tcp::socket socket_{service_->context()};
    asio::steady_timer timer_{service_->context()};
    std::uint64_t attempt_ = 0;
    std::size_t retries_ = 0;
    bool connected_ = false;
    bool failing_ = false;  // since the last connect, or since the start
    bool refused_ = false;  // by the handler, in this attempt
    bool has_read_long_messages_ = false;

    std::optional<newest_message> newest_;  // with `newest_every`
    bool newest_timer_set_ = false;
    asio::steady_timer newest_timer_{service_->context()};
    std::array<char, read_size> buffer_;
};

reconnecting_client::reconnecting_client(const server_address& server, options chosen)
    : connection_(std::make_unique<connection>(server, std::move(chosen))) {
    connection_->start();
}

reconnecting_client::~reconnecting_client() = default;

}  // namespace qel::reference::mdns
