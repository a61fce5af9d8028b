/*
 * Tests pooled memory and the accounting that bounds it. An allocator hands out blocks, caches
 * freed ones up to a byte limit, and can charge what it caches to a budget_share. A share draws on
 * a budget or on another share, so a request succeeds only if it fits at each level, and what a
 * share still holds goes back when it is destroyed. Declaration order matters here: budgets come
 * before their shares and pools before the threads that use them, because destruction runs the
 * other way round.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "core/memory/allocator.h"
#include "core/memory/peer_budget.h"
#include "core/memory/peer_slots.h"

namespace {

// Filling and emptying the same pool three times takes it past 256 pushes in total, so its
// positions must still work after the first round. The blocks come out in the order they went in.
TEST(block_pool, holds_256_blocks_in_order) {
    memory::block_pool ring;
    char blocks[257];
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 256; ++i) ASSERT_TRUE(ring.push(&blocks[i]));
        EXPECT_FALSE(ring.push(&blocks[256]));
        for (int i = 0; i < 256; ++i) ASSERT_EQ(ring.pop(), &blocks[i]);
        EXPECT_EQ(ring.pop(), nullptr);
    }
}

TEST(allocator, reuses_the_first_block_of_up_to_twice_the_need) {
    // With 8-byte sizes and pointers the overhead is 16, so a need of 1000 makes 1016 bytes and
    // twice that, less the overhead, is 2016. The cached blocks of 999 and 2017 bytes miss the
    // range by one byte at either end, which leaves the 2016-byte block, although it was freed
    // last.
    constexpr std::size_t overhead = sizeof(std::size_t) + sizeof(void*);
    constexpr std::size_t twice = 2 * (1000 + overhead) - overhead;
    memory::allocator pool;
    void* const cached[] = {pool.allocate(999, 1), pool.allocate(twice + 1, 1), pool.allocate(twice, 1)};
    for (void* block : cached) pool.deallocate(block);
    EXPECT_EQ(pool.take(1000, 1).get(), cached[2]);
}

TEST(allocator, caches_no_more_than_its_bytes) {
    constexpr std::size_t most = 10'000;
    memory::allocator pool(most);
    pool.deallocate(pool.allocate(most + 1, 1));
    EXPECT_EQ(pool.cached_bytes(), 0U) << "a block larger than the cache";

    std::vector<void*> blocks;
    for (int i = 0; i < 30; ++i) blocks.push_back(pool.allocate(1000, 1));
    for (void* block : blocks) pool.deallocate(block);
    // Thirty blocks need about 30,000 bytes, three times the limit. The margin of 1100 covers one
    // block of 1000 bytes with its bookkeeping, so the cache must have filled until the next block
    // would not fit.
    EXPECT_GT(pool.cached_bytes(), most - 1100);
    EXPECT_LE(pool.cached_bytes(), most);

    const memory::block reused = pool.take(1000, 1);
    // The cache is searched from the oldest block on, so among equal sizes the first one freed is
    // the first one reused.
    EXPECT_EQ(reused.get(), blocks[0]);
    pool.trim();
    EXPECT_EQ(pool.cached_bytes(), 0U);
}

TEST(allocator, a_block_goes_back_to_another_pool_as_it_was_made) {
    constexpr std::size_t large = 2 * memory::allocator::mapped_block_bytes;
    memory::allocator mapping(8 * large),
        heap;  // the first maps its large blocks, the second takes them all from the heap
    // Both directions are tried, because a block must be released in the way it was obtained and
    // not in the way the receiving pool would have obtained it.
    for (const auto& [from, to] : {std::pair(&mapping, &heap), std::pair(&heap, &mapping)}) {
        void* const block = from->allocate(large, 1);
        std::fill_n(static_cast<char*>(block), large, 'x');
        to->deallocate(block);
        // Trimming empties the cache, so a block that the receiving pool kept is really released
        // here, before the next request.
        to->trim();
        // The heap still works, and so does what is mapped.
        const memory::block after = to->take(large, 1);
        std::fill_n(after.get(), large, 'y');
        EXPECT_EQ(after[large - 1], 'y');
    }
}

TEST(allocator, a_peers_pool_charges_what_it_keeps_and_keeps_only_what_it_is_told) {
    // The overhead is subtracted so that a block with its bookkeeping is exactly 65,536 bytes,
    // which lets the checks below count in whole blocks.
    constexpr std::size_t size = (std::size_t{64} << 10) - memory::allocator::block_overhead, block = 64 << 10;
    memory::budget_share share(3 * block, memory::own_room);
    memory::allocator pool(share, 4);
    void* const first = pool.allocate(size);
    pool.deallocate(first);
    EXPECT_EQ(share.held(), 0U) << "keeps nothing until told";

    pool.keep_at_most(2 * block);
    std::vector<void*> blocks{pool.allocate(size), pool.allocate(size), pool.allocate(size)};
    for (void* each : blocks) pool.deallocate(each);
    EXPECT_EQ(pool.cached_bytes(), 2 * block) << "the third is beyond what it keeps";
    EXPECT_EQ(share.held(), 2 * block);

    // The share is now full: two blocks are cached by the pool and one is taken directly. Reusing
    // a cached block lowers the held amount to two, and the next direct taking fills it again, so
    // the block freed afterwards finds no room and is not cached.
    ASSERT_TRUE(share.try_take(block));
    void* const taken = pool.allocate(size);
    EXPECT_EQ(taken, blocks[0]) << "reused";
    EXPECT_EQ(share.held(), 2 * block) << "its room left the pool with it";
    EXPECT_TRUE(share.try_take(block));
    pool.deallocate(taken);
    EXPECT_EQ(pool.cached_bytes(), block) << "no room in the share";

    pool.keep_at_most(0);
    EXPECT_EQ(pool.cached_bytes(), 0U);
    // Dropping the last cached block returns its room. The two blocks that remain are those taken
    // directly from the share, which the pool must not give back.
    EXPECT_EQ(share.held(), 2 * block);
}

TEST(allocator, refuses_a_size_that_overflows) {
    memory::allocator pool;
    // Near SIZE_MAX, adding bookkeeping or alignment could wrap round to a small request that
    // succeeds, so such sizes have to end in bad_alloc.
    for (const std::size_t size : {SIZE_MAX, SIZE_MAX - 20, SIZE_MAX / 2})
        EXPECT_THROW(pool.take(size), std::bad_alloc);
}

TEST(allocator, gives_eight_threads_aligned_blocks_of_their_own) {
    memory::allocator pool;
    std::vector<std::jthread> threads;
    for (std::uint8_t mark = 0; mark < 8; ++mark)
        threads.emplace_back([&pool, mark] {
            for (std::size_t round = 0; round < 5000; ++round) {
                // Sizes run from 100 to 189 and alignments from 1 to 128. Round 7, for example,
                // asks for 107 bytes aligned to 128.
                const std::size_t size = 100 + round % 90, alignment = std::size_t{1} << round % 8;
                const memory::block block = pool.take(size, alignment);
                std::fill_n(block.get(), size, mark);
                ASSERT_EQ(*pool.make_shared<std::size_t>(round), round);
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % alignment, 0U);
                // Each thread fills its block with its own mark, so a block handed to two threads
                // at once would show up as a wrong count.
                ASSERT_EQ(std::count(block.get(), block.get() + size, mark), static_cast<std::ptrdiff_t>(size));
            }
        });
}

TEST(peer_budget, a_share_takes_what_fits_both_it_and_the_budget) {
    memory::peer_budget budget(100);
    memory::budget_share first(60, budget), second(60, budget);
    EXPECT_TRUE(first.try_take(60));
    EXPECT_FALSE(first.try_take(1)) << "over its share";
    // The second share has 60 free, but the first already holds 60 of the budget's 100, and 41
    // more would make 101.
    EXPECT_FALSE(second.try_take(41)) << "over the budget";
    EXPECT_TRUE(second.try_take(40));
    EXPECT_EQ(second.held(), 40U);

    // Returning 70 when 60 are held must lower the budget by 60. Lowering it by 70 would release
    // 10 that the second share still holds.
    first.give_back(70);
    EXPECT_EQ(first.held(), 0U) << "gives back no more than it holds";
    EXPECT_EQ(budget.held(), 40U);
    // try_hold sets the total instead of adding to it: 40 becomes 10, and the refused 200 leaves
    // the 10 in place.
    EXPECT_TRUE(second.try_hold(10));
    EXPECT_FALSE(second.try_hold(200));
    EXPECT_EQ(second.held(), 10U);
    EXPECT_EQ(budget.held(), 10U);
}

TEST(peer_budget, charges_and_shares_give_everything_back) {
    memory::peer_budget budget(100);
    {
        memory::budget_share share(100, budget);
        memory::budget_charge frame(share, 80);
        ASSERT_TRUE(frame);
        EXPECT_FALSE(memory::budget_charge(share, 21)) << "an empty charge takes nothing";
        memory::budget_charge moved = std::move(frame);
        EXPECT_EQ(share.held(), 80U);
        // The new charge is made while the old one still holds 80, so the share is briefly at
        // exactly 100. The assignment then returns the 80.
        moved = memory::budget_charge(share, 20);
        EXPECT_EQ(share.held(), 20U);
        // No charge owns these 30, so it is the share's destruction that has to return them to the
        // budget.
        EXPECT_TRUE(share.try_take(30));
    }
    EXPECT_EQ(budget.held(), 0U);
}

TEST(peer_budget, threads_that_race_never_exceed_it) {
    memory::peer_budget budget(1000);
    std::atomic<std::size_t> most{0};
    std::vector<std::jthread> threads;
    for (int peer = 0; peer < 8; ++peer)
        threads.emplace_back([&] {
            memory::budget_share share(400, budget);
            for (int round = 0; round < 20'000; ++round) {
                // Charges run from 1 to 150, so eight at once can ask for up to 1200, more than
                // the budget, although each fits its own share of 400.
                memory::budget_charge charge(share, 1 + round % 150);
                std::size_t seen = budget.held(), before = most.load();
                // Raises the recorded maximum. A failed exchange reloads before, so the loop ends
                // once this thread has stored its value or another has stored one at least as
                // high.
                while (seen > before && !most.compare_exchange_weak(before, seen)) {
                }
            }
        });
    // Clearing joins the threads, and their shares are gone before the final values are read.
    threads.clear();
    EXPECT_LE(most.load(), 1000U);
    EXPECT_EQ(budget.held(), 0U);
}

TEST(peer_budget, a_share_within_a_share_takes_what_fits_all_three) {
    memory::peer_budget budget(100);
    memory::budget_share address(60, budget), other(100, budget);
    memory::budget_share first(50, address), second(50, address);
    EXPECT_TRUE(first.try_hold(50));
    // The address's share holds 50 of its 60, so 11 is one too many and 10 fits exactly.
    EXPECT_FALSE(second.try_take(11)) << "over the address's share";
    EXPECT_TRUE(second.try_take(10));
    EXPECT_FALSE(other.try_take(41)) << "over the budget";
    EXPECT_TRUE(first.try_hold(0));
    EXPECT_EQ(std::tuple(address.held(), budget.held()), std::tuple(10U, 10U));
    {
        memory::budget_share room(30, memory::own_room);
        EXPECT_TRUE(room.try_take(30));
        EXPECT_FALSE(room.try_take(1));
        EXPECT_EQ(budget.held(), 10U) << "room of its own draws on no budget";
    }
    // Ten are still held through the address's share, so 90 fills the budget exactly. An amount
    // left behind by a refused attempt would make this fail.
    EXPECT_TRUE(other.try_take(90));
}

TEST(address_shares, every_connection_of_an_address_draws_on_one_share_until_the_last_has_gone) {
    memory::peer_budget budget(100);
    memory::address_shares shares(40, budget);
    const auto one = asio::ip::make_address("10.1.0.1"), two = asio::ip::make_address("10.1.0.2");
    auto first = shares.of(one), again = shares.of(one), other = shares.of(two);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_TRUE(first->try_take(40));
    EXPECT_FALSE(again->try_take(1));
    EXPECT_TRUE(other->try_take(40)) << "another address has a share of its own";

    again.reset();
    EXPECT_EQ(shares.of(one), first) << "one of its connections still holds it";
    // This was the last owner, so the share is destroyed and its 40 return, taking the budget from
    // 80 to 40. The next call for the address starts with an empty share.
    first.reset();
    EXPECT_EQ(budget.held(), 40U) << "the address's share went with its last connection";
    EXPECT_TRUE(shares.of(one)->try_take(40));
}

TEST(address_shares, are_widened_by_the_streams_that_need_more_up_to_their_widest_and_no_further) {
    memory::peer_budget budget(200);
    memory::address_shares shares(40, budget, 100);
    const std::shared_ptr<memory::budget_share> share = shares.of(asio::ip::make_address("10.1.0.1"));
    EXPECT_FALSE(share->try_take(41));
    {
        // The two widenings add up to 40 + 30 + 50 = 120, which is cut to the widest of 100.
        const memory::budget_widening large_pictures(share, 30), more(share, 50);
        EXPECT_EQ(share->most(), 100U) << "no further than its widest";
        EXPECT_TRUE(share->try_take(100));
        EXPECT_FALSE(share->try_take(1));
        share->give_back(100);
    }
    EXPECT_EQ(share->most(), 40U) << "narrowed again once the streams have gone";

    memory::budget_share plain(40, budget);
    plain.widen(10);
    EXPECT_EQ(plain.most(), 40U) << "a share that is not told its widest keeps its most";
    memory::budget_widening moved(share, 20);
    moved.resize(5);
    const memory::budget_widening taken = std::move(moved);
    // The limit is 40 plus the resized 5. The move must carry that widening over without adding or
    // removing it a second time.
    EXPECT_EQ(share->most(), 45U);
}

TEST(address_slots, bound_each_remote_address_but_not_this_machine) {
    memory::address_slots slots(2);
    const auto here = asio::ip::make_address("10.1.0.9"), peer = asio::ip::make_address("10.1.0.1"),
               other = asio::ip::make_address("10.1.0.2");
    std::vector<memory::address_slots::slot> held;
    for (int i = 0; i < 2; ++i) held.push_back(slots.try_take(peer, here));
    EXPECT_TRUE(held[0] && held[1]);
    EXPECT_FALSE(slots.try_take(peer, here)) << "beyond its address's slots";
    EXPECT_TRUE(slots.try_take(other, here));
    // Loopback addresses and the address passed as this machine's own get five valid slots despite
    // the limit of two, and none of them is counted.
    for (const char* own : {"127.0.0.1", "127.3.0.1", "10.1.0.9"}) {
        const auto address = asio::ip::make_address(own);
        std::vector<memory::address_slots::slot> local;
        for (int i = 0; i < 5; ++i) local.push_back(slots.try_take(address, here));
        EXPECT_TRUE(std::ranges::all_of(local, [](const auto& each) { return bool(each); })) << own;
        EXPECT_EQ(slots.held(address), 0U) << own;
    }

    memory::address_slots::slot moved = std::move(held[0]);
    EXPECT_FALSE(held[0]);
    EXPECT_EQ(slots.held(peer), 2U);
    // Moving left the count at two, because the slot merely changed owner. Assigning an empty slot
    // gives it back.
    moved = {};
    EXPECT_EQ(slots.held(peer), 1U);
    EXPECT_TRUE(slots.try_take(peer, here));
}

}  // namespace
