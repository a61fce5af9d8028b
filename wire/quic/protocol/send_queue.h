#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "wire/quic/protocol/bytes.h"

namespace wov_quic::details {

/// One send on a stream. Its completion runs exactly once, when the request is destroyed: with true if it succeeded.
class send_request {
public:
    send_request(std::span<const byte_view> blocks, std::function<void(bool)> completion);
    send_request(const send_request&) = delete;
    send_request& operator=(const send_request&) = delete;
    ~send_request();

    /// The blocks that are not empty.
    std::span<const byte_view> blocks() const { return blocks_; }

    void succeed() { succeeded_ = true; }

    /// A request for a copy of the bytes, whose end nobody waits for.
    std::shared_ptr<send_request> copy() const;

private:
    std::vector<byte_view> blocks_;
    std::function<void(bool)> completion_;
    bool succeeded_ = false;
};

/// The sends of one stream, from when they are queued until their last byte is acknowledged. Those that are left when
/// it is cleared fail.
class send_queue {
public:
    void push(std::shared_ptr<send_request> request);

    bool empty() const { return requests_.empty(); }
    bool has_unsent() const { return !unsent_.empty(); }

    /// Lists the next bytes to send, all of one request, and says how many blocks they take.
    std::size_t peek(std::span<byte_view> out) const;

    /// True when these bytes were the last of their request.
    bool mark_sent(std::size_t count);

    /// Completes the requests that end at or before this offset in the stream.
    void acknowledge(std::uint64_t offset);

    void clear();

private:
    struct block {
        byte_view data;
        bool ends_request;
    };

    struct queued_request {
        std::shared_ptr<send_request> request;
        std::uint64_t end;
    };

    std::deque<block> unsent_;
    std::deque<queued_request> requests_;
    std::uint64_t queued_ = 0;
    std::uint64_t acknowledged_ = 0;
};

}  // namespace wov_quic::details
