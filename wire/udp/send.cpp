/*
 * Queues outgoing messages from the calling threads and lets one worker thread split each into
 * parts and write these to the UDP paths. Callers share only the queue and the mutex-guarded start
 * of the worker. The batch, buffer size and random state are used by the worker alone and so need
 * no lock. Closing the queue is what ends the worker's loop.
 */
#include <random>

#include "core/threads/thread.h"
#include "wire/send_queue.h"
#include "wire/udp/datagram_batch.h"
#include "wire/udp/path_set.h"
#include "wire/udp/send_buffer_size.h"
#include "wire/udp/transport.h"

namespace QEL_multicast {
namespace {

/// Writes the parts of each message on its paths in turn, on a "qel:udp-send" thread that starts with the first one.
class send final : public wire::send_transport {
public:
    explicit send(const send_settings& settings) : paths_(settings), batch_(settings.stream_id) {}

    ~send() override {
        // The close must come before the join, or the worker would wait in pop() forever. Without
        // any message sent there is no thread to join.
        queue_.close();
        if (worker_.joinable()) worker_.join();
    }

    bool has_failed() const { return paths_.has_failed(); }
    std::error_code failure() const { return paths_.failure(); }

    // Returns true once the message is queued, before it is written.
    bool send_message(wire::outgoing_message message, wire::completion done) override {
        start_worker();
        queue_.push({std::move(message), std::move(done)});
        return true;
    }

private:
    static constexpr std::size_t max_waiting = 4;

    void start_worker() {
        const std::scoped_lock lock(worker_mutex_);
        // The thread stays joinable until the destructor joins it, so later calls find it running
        // and start no second one.
        if (!worker_.joinable()) worker_ = lib::start_thread("qel:udp-send", [this] { worker_thread(); });
    }

    void worker_thread() {
        while (auto next = queue_.pop()) {
            lib::guarded([&] { write_message(next->message); });
            // Completing with false would close the whole connection over what is only a lost frame.
            next->complete(true);
        }
    }

    // Null when no path needs parity. Otherwise it reuses the form that came with the message and
    // packetizes the ranges only if there is none.
    datagram_form parity_of(const wire::outgoing_message& message) const {
        if (!paths_.needs_parity()) return nullptr;
        return message.datagram_form ? message.datagram_form : packetize({&message.ranges, 1}).front();
    }

    void write_message(const wire::outgoing_message& message) {
        // Held until the last part is written, since the batch gets only a raw pointer to it.
        const datagram_form form = parity_of(message);
        const part_layout& layout = batch_.begin(message.ranges, form.get());
        if (layout.part_count() == 0) return;

        const std::span<path> paths = paths_.current();
        // The share of the busiest path, if parts are equal: 9,000 bytes in two parts over three
        // paths give 4,500 each. As a first message that sets the buffer to 6,750, which then
        // stays until a need exceeds it or 120 in a row are below 3,375.
        const std::uint64_t buffer_size =
            buffer_size_.update(divide_rounding_up(layout.wire_bytes(), std::min(paths.size(), layout.part_count())));
        // A random start for each message keeps messages of few parts from always landing on the
        // same paths. With three paths and a first turn of 5, four parts go to paths 2, 0, 1 and
        // 2.
        const std::size_t first_turn = random_() + 1;
        for (std::size_t part = 0; part < layout.part_count(); ++part)
            paths[(first_turn + part) % paths.size()].write(batch_.next_part(), buffer_size);
    }

    wire::send_queue queue_{max_waiting};
    std::mutex worker_mutex_;  // guards the start of the worker
    std::thread worker_;

    // The worker's own.
    path_set paths_;
    datagram_batch batch_;
    send_buffer_size buffer_size_;
    std::minstd_rand random_{std::random_device()()};
};

}  // namespace

std::unique_ptr<wire::send_transport> open_send(const send_settings& settings) noexcept {
    return wire::open_transport<send>(settings);
}

std::unique_ptr<wire::send_transport> open_send(const send_settings& settings, std::error_code& failure) noexcept {
    return wire::open_transport_telling<send>(failure, settings);
}

}  // namespace QEL_multicast
