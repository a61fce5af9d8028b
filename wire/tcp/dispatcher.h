#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "wire/message_delivery.h"
#include "wire/tcp/message_joiner.h"

namespace QEL_tcp {

/// The "qel:tcp" thread, which delivers joined messages and drops them while it is behind.
class dispatcher {
public:
    explicit dispatcher(wire::buffer_destination_t& destination);

    /// Delivers nothing more.
    ~dispatcher();

    /// To be called for every data packet, with the message that it ended, if any.
    void packet_arrived(std::optional<joined_message> ended) noexcept;

    /// The stream has ended. The destination is told so after the messages that wait.
    void end() noexcept;

private:
    /// The thread is behind when this many packets have arrived since it last emptied the queue.
    static constexpr std::size_t backlog_limit = 64;

    void dispatch_thread();
    bool take_queue(std::vector<joined_message>& taken, bool& has_ended);

    wire::buffer_destination_t& destination_;
    wire::message_delivery delivery_;
    std::atomic<std::size_t> backlog_ = 0;

    std::mutex mutex_;  // guards the queue, `end_is_due_` and changes of `stopping_`
    std::condition_variable changed_;
    std::vector<joined_message> queue_;
    bool end_is_due_ = false;
    std::atomic<bool> stopping_ = false;

    std::thread thread_;
};

}  // namespace QEL_tcp
