#pragma once

#include <atomic>

#include "wire/quic/device.h"
#include "wire/quic/transport.h"

namespace QEL_quic {

/// Writes an identifier and then messages to one stream towards a receiver. Once it has failed, it stays so.
class send_type final : public wire::send_transport {
public:
    /// So many messages may be on their way.
    static constexpr int credit_count = 20;

    explicit send_type(const send_settings& settings);
    ~send_type() override;

    bool has_failed() const { return failed_; }

    bool send_message(wire::outgoing_message message, wire::completion done) override;

    /// Tells of a stream that the peer or the end of its connection has ended.
    void watch(std::function<void()> broken) override;

private:
    bool take_credit();
    void on_sent(bool ok, const wire::completion& done);
    void on_stream_ended();

    const identifier id_;
    const std::shared_ptr<details::device_impl_type> device_ = details::device_impl_type::get();
    std::atomic<bool> failed_ = false;
    std::atomic<bool> stream_broke_ = false;   // the peer ended it, or a send failed
    std::atomic<bool> closing_whole_ = false;  // is being destroyed with its stream whole

    std::mutex mutex_;  // guards the credits and the watcher
    std::condition_variable credit_returned_;
    int credits_ = credit_count;
    std::function<void()> broken_;

    wov_quic::stream_type stream_;
};

}  // namespace QEL_quic
