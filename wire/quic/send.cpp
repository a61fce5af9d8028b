#include "wire/quic/send.h"

#include <limits>
#include <random>

#include "core/network/adapter.h"
#include "core/network/endpoint.h"
#include "wire/quic/message_reader.h"

namespace QEL_quic {
namespace {

constexpr std::chrono::milliseconds credit_wait{16};

wov_quic::address_type to_address(const asio::ip::address& host, std::uint16_t port = 0) {
    return wov_quic::address_type(network::endpoint(host, port).data());
}

/// The default address leaves the choice to the system. Adapters are IPv4, so they can't reach an IPv6 receiver.
wov_quic::address_type choose_local_address(const send_settings& settings) {
    if (!settings.address.is_v4()) return {};
    const network::adapter_list adapters = network::enumerate_adapters(false);
    if (settings.address.is_loopback() || network::adapters_contain(settings.address, adapters))
        return to_address(asio::ip::address_v4::loopback());
    if (settings.subnets.empty()) return {};

    const network::adapter_list allowed =
        network::select_adapters(network::adapters_in_subnets(adapters, settings.subnets));
    if (allowed.empty()) return {};
    return to_address(allowed[std::random_device()() % allowed.size()].address);
}

}  // namespace

send_type::send_type(const send_settings& settings) : id_(settings.id) {
    stream_ = device_->manager.stream({
        .remote = to_address(settings.address, settings.port),
        .local = choose_local_address(settings),
        .encrypt = false,
    });
    if (!stream_.open({.on_closed = [this] { on_stream_ended(); }})) failed_ = true;

    const wire::byte_range opening = id_;
    stream_.send({&opening, 1}, [this](bool ok) {
        if (!ok) failed_ = true;
    });
}

send_type::~send_type() {
    {
        const std::scoped_lock lock(mutex_);
        broken_ = nullptr;
    }
    closing_whole_ = !stream_broke_;
    stream_.close();
}

bool send_type::send_message(wire::outgoing_message message, wire::completion done) {
    const std::uint64_t size = wire::total_size(message.ranges);
    if (failed_ || size > std::numeric_limits<std::uint32_t>::max() || !take_credit()) {
        failed_ = true;
        if (done) done(false);
        return false;
    }
    const auto prefix = std::make_shared<length_prefix>();
    lib::store_le<std::uint32_t>(prefix->data(), static_cast<std::uint32_t>(size));
    message.ranges.insert(message.ranges.begin(), *prefix);
    return stream_.send(message.ranges, [this, prefix, done = std::move(done)](bool ok) { on_sent(ok, done); });
}

void send_type::watch(std::function<void()> broken) {
    std::unique_lock lock(mutex_);
    if (!stream_broke_) {
        broken_ = std::move(broken);
        return;
    }
    lock.unlock();
    if (broken) broken();
}

// With nothing on its way, the sender would hear of the end only with its next message, which a still picture may
// hold back for long.
void send_type::on_stream_ended() {
    std::function<void()> broken;
    {
        const std::scoped_lock lock(mutex_);
        failed_ = stream_broke_ = true;
        broken.swap(broken_);
    }
    if (broken) broken();
}

bool send_type::take_credit() {
    std::unique_lock lock(mutex_);
    if (!credit_returned_.wait_for(lock, credit_wait, [this] { return credits_ > 0; })) return false;
    --credits_;
    return true;
}

void send_type::on_sent(bool ok, const wire::completion& done) {
    if (!ok) failed_ = stream_broke_ = true;
    {
        const std::scoped_lock lock(mutex_);
        ++credits_;
    }
    credit_returned_.notify_one();
    // Completing with false would close the whole connection when the receiver only switched this stream off. Once
    // the stream had broken, though, what it left undelivered has failed. A send that found no credit broke nothing.
    if (done) done(ok || closing_whole_);
}

}  // namespace QEL_quic
