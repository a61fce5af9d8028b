#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>

#include <asio/ip/address.hpp>

namespace Processing::QEL::Plugins::Lib::memory {

/// Counts the connections that each remote address holds of a server's slots, so that one address, however many
/// connections it opens, leaves the others room: the server bounds the slots of all addresses together, and this the
/// slots of each. Processes of this machine are not strangers, and a multiviewer's many receivers of one sender come
/// from one address: a connection whose two ends are both on this machine counts only in the server's total. Any
/// thread; its lock is taken once per connection.
class address_slots {
public:
    /// One connection's slot; it goes back when destroyed. It must not outlive the slots that it came from.
    class slot {
    public:
        slot() = default;
        slot(slot&& other) noexcept
            : from_(std::exchange(other.from_, nullptr)),
              address_(other.address_),
              is_granted_(std::exchange(other.is_granted_, false)) {}
        slot& operator=(slot&& other) noexcept {
            if (this != &other) {
                release();
                from_ = std::exchange(other.from_, nullptr);
                address_ = other.address_;
                is_granted_ = std::exchange(other.is_granted_, false);
            }
            return *this;
        }
        ~slot() { release(); }

        /// False for a connection beyond its address's slots.
        explicit operator bool() const { return is_granted_; }

    private:
        friend class address_slots;
        /// Counted in `from`, or with null in no address's slots.
        slot(address_slots* from, const asio::ip::address& address)
            : from_(from), address_(address), is_granted_(true) {}
        void release() {
            if (from_) from_->give_back(address_);
            from_ = nullptr;
        }

        address_slots* from_ = nullptr;  // null unless it counts
        asio::ip::address address_;
        bool is_granted_ = false;
    };

    explicit address_slots(std::size_t per_address) : per_address_(per_address) {}
    address_slots(const address_slots&) = delete;
    address_slots& operator=(const address_slots&) = delete;

    /// A slot for a connection from `peer` to this machine's `local` address, or a false one when `peer` holds all of
    /// its slots.
    slot try_take(const asio::ip::address& peer, const asio::ip::address& local);

    /// The slots that `peer` holds.
    std::size_t held(const asio::ip::address& peer) const;
    std::size_t per_address() const { return per_address_; }

private:
    void give_back(const asio::ip::address& peer);

    const std::size_t per_address_;
    mutable std::mutex mutex_;  // guards the map
    std::map<asio::ip::address, std::size_t> held_;
};

}  // namespace Processing::QEL::Plugins::Lib::memory
