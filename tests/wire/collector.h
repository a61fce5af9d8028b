#pragma once

#include <atomic>
#include <mutex>

#include "tests/support/bytes.h"
#include "tests/support/wait.h"
#include "wire/transport.h"

namespace test {

/// A destination that keeps every complete message, for any thread to look at.
class collector final : public wire::buffer_destination_t {
public:
    bool begin_message(std::uint32_t size) override {
        announced_ = size;
        current_.clear();
        return true;
    }

    std::size_t append_data(wire::byte_range offered) override {
        // Takes less than a transport offers, as the library's own destination may.
        const wire::byte_range taken = offered.first(std::min<std::size_t>(offered.size(), 1000));
        current_.insert(current_.end(), taken.begin(), taken.end());
        return taken.size();
    }

    void end_message(bool complete) override {
        const std::scoped_lock lock(mutex_);
        if (complete && current_.size() == announced_)
            messages_.push_back(std::move(current_));
        else
            ++incomplete_;
    }

    void end_transport() override { ++transport_ends_; }

    std::vector<bytes> messages() const {
        const std::scoped_lock lock(mutex_);
        return messages_;
    }

    std::size_t count() const {
        const std::scoped_lock lock(mutex_);
        return messages_.size();
    }

    /// The messages, once there are `wanted` of them or patience has run out.
    std::vector<bytes> wait_for(std::size_t wanted) const {
        static_cast<void>(eventually([&] { return count() >= wanted; }));
        return messages();
    }

    /// How many were ended as incomplete, or had another size than announced.
    std::size_t incomplete() const { return incomplete_; }

    /// How often the transport said that it had ended.
    std::size_t transport_ends() const { return transport_ends_; }

private:
    std::size_t announced_ = 0;
    bytes current_;
    std::atomic<std::size_t> incomplete_ = 0;
    std::atomic<std::size_t> transport_ends_ = 0;

    mutable std::mutex mutex_;
    std::vector<bytes> messages_;
};

/// Counts a sending transport's completions. It must outlive the transport.
struct completions {
    /// Sends a copy of `message` that lives exactly until its completion.
    bool send(wire::send_transport& transport, const bytes& message, wire::media_duration pacing = {}) {
        auto copy = std::make_shared<bytes>(message);
        return transport.send_message({{*copy}, pacing}, [this, copy](bool ok) {
            *copy = bytes();
            ++(ok ? succeeded : failed);
        });
    }

    std::atomic<std::size_t> succeeded = 0;
    std::atomic<std::size_t> failed = 0;
};

/// The bytes of the ranges, one after another.
inline bytes joined(std::span<const wire::byte_range> ranges) {
    bytes all;
    for (const wire::byte_range range : ranges) all.insert(all.end(), range.begin(), range.end());
    return all;
}

}  // namespace test
