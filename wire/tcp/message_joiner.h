#pragma once

#include <optional>

#include "core/memory/allocator.h"
#include "core/memory/peer_budget.h"
#include "wire/tcp/packet.h"

namespace QEL_tcp {

/// The bytes of one message in pooled chunks, so that the memory held follows its size and not its number of packets.
/// Each chunk is charged to a share of the peers' budget until the message is destroyed.
class joined_message {
public:
    /// With what the pool adds, 64 KiB: the pages that are mapped for it.
    static constexpr std::size_t chunk_size = (std::size_t{64} << 10) - memory::allocator::block_overhead;

    /// False, with some of the bytes appended, when the share has no room for another chunk.
    bool append(wire::byte_range bytes, memory::allocator& pool, memory::budget_share& share);

    std::size_t size() const { return size_; }
    std::size_t memory_held() const { return chunks_.size() * chunk_size; }
    wire::byte_ranges ranges() const;

    /// Hands its bytes to `use` in order, and gives back each chunk with its charge once they have been used, so that
    /// the message and the copy that is made of it are not both held whole. It is empty afterwards.
    template <class Use>
    void hand_over(Use use) {
        for (std::size_t index = 0; index < chunks_.size(); ++index) {
            use(wire::byte_range(chunks_[index].bytes.get(), std::min(chunk_size, size_ - index * chunk_size)));
            chunks_[index].charge.release();
            chunks_[index].bytes.reset();
        }
        chunks_.clear();
        size_ = 0;
    }

private:
    struct chunk {
        memory::block bytes;
        memory::budget_charge charge;  // given back before the bytes, for the pool to charge if it keeps them
    };

    std::vector<chunk> chunks_;
    std::size_t size_ = 0;
};

/// Joins the packets of a stream into messages, each being everything up to a packet that is marked last. It must
/// outlive them, and so must the share that they are charged to.
///
/// The chunks are mapped from the system one by one, so that those of a message that is dropped leave the process
/// with it, whichever thread read them. It keeps the chunks of messages that have gone for those that follow, as many
/// as the stream's largest recent messages need, charged to the same share.
class message_joiner {
public:
    explicit message_joiner(memory::budget_share& share) : share_(share), pool_(share, most_cached_chunks) {}

    /// The number of the packet that must be added next.
    std::uint16_t expected() const { return expected_; }

    /// The message that this packet ends, unless it has outgrown the size limit, the share or the memory.
    std::optional<joined_message> add(const received_packet& packet) noexcept;

    /// Drops the message being joined and expects the first packet of another sender.
    void restart() { resume_at(0, true); }

    /// Drops the message being joined and goes on at packet `next`, which may lie in the middle of a message: unless it
    /// begins one, the packets up to the end of that message are discarded.
    void resume_at(std::uint16_t next, bool begins_message) {
        expected_ = next;
        unfinished_.reset();
        if (begins_message) unfinished_.emplace();
    }

    /// How many messages it has given up for their size.
    std::size_t refused() const { return refused_; }

    /// Frees the chunks that it keeps for the messages to come, once no more are due.
    void free_kept_chunks();

private:
    /// The chunks of two 4320p pictures at a byte a pixel, the most that a stream's compressed pictures take.
    static constexpr std::uint32_t most_cached_chunks = 1024;

    /// The chunks kept follow the largest of the messages in the last period, and in the one before it.
    static constexpr std::size_t keeping_period = 32;

    void keep_chunks_after(std::size_t joined);

    memory::budget_share& share_;
    memory::allocator pool_;
    std::size_t refused_ = 0;
    std::size_t joined_ = 0;                            // messages
    std::size_t largest_now_ = 0, largest_before_ = 0;  // of the messages of this period and the one before
    std::size_t kept_ = 0;                              // what the pool has been told to keep
    std::uint16_t expected_ = 0;
    std::optional<joined_message> unfinished_ = joined_message();  // nothing while a message is being discarded
};

}  // namespace QEL_tcp
