#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <asio/ip/address.hpp>

namespace Processing::QEL::Plugins::Lib::memory {

/// The most that all peers together may make this process hold at once, wherever their bytes wait: in a receive buffer,
/// a parse tree, a queue for the host or a list of sources. A real installation holds a few frames per stream, far
/// below it; it is what a 32-bit device with other work to do can spare, so that no number of peers can exhaust it.
inline constexpr std::size_t peer_budget_bytes = std::size_t{256} << 20;

/// The most that one peer's connection, stream or queue holds of that budget unless its owner names another share, so
/// that one peer cannot take it all from the others.
inline constexpr std::size_t peer_share_bytes = std::size_t{48} << 20;

/// What all the connections of one remote address together may make the process hold at once: a machine that sends
/// several 2160p streams has a few compressed pictures of each on their way, and texts beside them. It leaves the rest
/// of the budget to at least four other machines, however many connections the first one opens.
inline constexpr std::size_t address_share_bytes = std::size_t{48} << 20;

/// The most that the share of one remote address may be widened to by the streams that its machine sends, each by the
/// room that its pictures need: one 8K stream of pictures of 20 MB fits, and half of the budget stays for the other
/// addresses.
inline constexpr std::size_t widest_address_share_bytes = peer_budget_bytes / 2;

/// Says that a share draws on no budget: room that its owner always has, for what the number of such owners bounds.
struct own_room_t {
    explicit own_room_t() = default;
};
inline constexpr own_room_t own_room{};

/// An account of bytes that may not exceed its total. Lock-free; any thread.
class peer_budget {
public:
    explicit peer_budget(std::size_t total) : total_(total) {}
    peer_budget(const peer_budget&) = delete;
    peer_budget& operator=(const peer_budget&) = delete;

    /// The process's account of `peer_budget_bytes`, which every share draws on unless told otherwise.
    static peer_budget& process();

    /// Takes `bytes`, or nothing and false when that would exceed the total.
    bool try_take(std::size_t bytes);
    void give_back(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

    std::size_t held() const { return held_.load(std::memory_order_relaxed); }
    std::size_t total() const { return total_; }

private:
    const std::size_t total_;
    std::atomic<std::size_t> held_{0};
};

/// What one peer holds of a budget, at most its share; all of it goes back when the share is destroyed. It may draw on
/// the budget, on the share of a larger account, such as that of the peer's address, or on nothing. Lock-free; any
/// thread. It must outlive the charges taken from it, and what it draws on must outlive it.
///
/// A share may be widened beyond its most, up to `widest`, by those that need more room for a while: a stream whose
/// pictures are large. By default it may not.
class budget_share {
public:
    explicit budget_share(std::size_t most = peer_share_bytes, peer_budget& from = peer_budget::process(),
                          std::size_t widest = 0)
        : budget_(&from), most_(most), widest_(std::max(most, widest)) {}
    /// At most `most`, and at most what `from` has left.
    budget_share(std::size_t most, budget_share& from) : parent_(&from), most_(most), widest_(most) {}
    budget_share(std::size_t most, own_room_t, std::size_t widest = 0) : most_(most), widest_(std::max(most, widest)) {}
    ~budget_share() { give_back_above(held_.exchange(0, std::memory_order_relaxed)); }
    budget_share(const budget_share&) = delete;
    budget_share& operator=(const budget_share&) = delete;

    /// Takes `bytes` more, or nothing and false when that would exceed the share or the budget.
    bool try_take(std::size_t bytes);
    /// Gives back `bytes` of what it holds.
    void give_back(std::size_t bytes);
    /// Makes what it holds `bytes`, or keeps what it held and answers false when that does not fit. For a share that
    /// one thread at a time grows and shrinks, such as that of a receive buffer.
    bool try_hold(std::size_t bytes);

    /// Lets it hold `bytes` more, up to its widest, until they are narrowed again.
    void widen(std::size_t bytes) { widened_.fetch_add(bytes, std::memory_order_relaxed); }
    void narrow(std::size_t bytes) { widened_.fetch_sub(bytes, std::memory_order_relaxed); }

    std::size_t held() const { return held_.load(std::memory_order_relaxed); }
    std::size_t most() const {
        return std::min(widest_, most_ + std::min(widened_.load(std::memory_order_relaxed), widest_));
    }

private:
    bool try_take_above(std::size_t bytes);
    void give_back_above(std::size_t bytes);

    peer_budget* const budget_ = nullptr;  // one of these two, or neither for a room of its own
    budget_share* const parent_ = nullptr;
    const std::size_t most_;
    const std::size_t widest_;
    std::atomic<std::size_t> held_{0};
    std::atomic<std::size_t> widened_{0};  // by the widenings that hold it
};

/// Room by which a share is widened while its holder lives: one per stream that needs more than its sender's share
/// gives every stream. Its owner locks it; the share is any thread's.
class budget_widening {
public:
    budget_widening() = default;
    budget_widening(std::shared_ptr<budget_share> share, std::size_t bytes) : share_(std::move(share)) {
        resize(bytes);
    }
    budget_widening(budget_widening&& other) noexcept
        : share_(std::move(other.share_)), bytes_(std::exchange(other.bytes_, 0)) {}
    budget_widening& operator=(budget_widening&& other) noexcept {
        if (this != &other) {
            resize(0);
            share_ = std::move(other.share_);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ~budget_widening() { resize(0); }

    std::size_t bytes() const { return bytes_; }

    void resize(std::size_t bytes) {
        if (!share_) return;
        if (bytes > bytes_) share_->widen(bytes - bytes_);
        if (bytes < bytes_) share_->narrow(bytes_ - bytes);
        bytes_ = bytes;
    }

private:
    std::shared_ptr<budget_share> share_;
    std::size_t bytes_ = 0;
};

/// The shares of the remote addresses that hold some of a budget. Every connection of one address draws on the same
/// share, so that opening more connections gives that address no more; the share lasts as long as the last connection
/// that holds it. Any thread: its lock is taken only to hand a share out, once per connection.
class address_shares {
public:
    /// Each of `each`, which its streams may widen to `widest`.
    explicit address_shares(std::size_t each = address_share_bytes, peer_budget& from = peer_budget::process(),
                            std::size_t widest = widest_address_share_bytes)
        : each_(each), widest_(widest), budget_(from) {}

    /// Those of every address that connects to this process, whichever of its servers or receivers it reaches.
    static address_shares& process();

    /// The share of `address`, made when none of its connections holds one.
    std::shared_ptr<budget_share> of(const asio::ip::address& address);

private:
    const std::size_t each_, widest_;
    peer_budget& budget_;
    std::mutex mutex_;  // guards the map
    std::map<asio::ip::address, std::weak_ptr<budget_share>> shares_;
};

/// Bytes taken from a share for one object, such as a frame that waits for the host; they go back with it.
class budget_charge {
public:
    budget_charge() = default;
    /// Takes `bytes` from `share`; the charge is empty (false) when they do not fit.
    budget_charge(budget_share& share, std::size_t bytes)
        : share_(share.try_take(bytes) ? &share : nullptr), bytes_(share_ ? bytes : 0) {}
    budget_charge(budget_charge&& other) noexcept
        : share_(std::exchange(other.share_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
    budget_charge& operator=(budget_charge&& other) noexcept {
        if (this != &other) {
            release();
            share_ = std::exchange(other.share_, nullptr);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ~budget_charge() { release(); }

    explicit operator bool() const { return share_ != nullptr; }
    std::size_t bytes() const { return bytes_; }

    void release() {
        if (share_) share_->give_back(std::exchange(bytes_, 0));
        share_ = nullptr;
    }

private:
    budget_share* share_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace Processing::QEL::Plugins::Lib::memory
