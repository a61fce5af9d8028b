#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/memory/allocator.h"

namespace {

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
    constexpr std::size_t overhead = sizeof(std::size_t) + sizeof(void*);
    constexpr std::size_t twice = 2 * (1000 + overhead) - overhead;
    memory::allocator pool;
    void* const cached[] = {pool.allocate(999, 1), pool.allocate(twice + 1, 1), pool.allocate(twice, 1)};
    for (void* block : cached) pool.deallocate(block);
    EXPECT_EQ(pool.take(1000, 1).get(), cached[2]);
}

TEST(allocator, refuses_a_size_that_overflows) {
    memory::allocator pool;
    for (const std::size_t size : {SIZE_MAX, SIZE_MAX - 20, SIZE_MAX / 2})
        EXPECT_THROW(pool.take(size), std::bad_alloc);
}

TEST(allocator, gives_eight_threads_aligned_blocks_of_their_own) {
    memory::allocator pool;
    std::vector<std::jthread> threads;
    for (std::uint8_t mark = 0; mark < 8; ++mark)
        threads.emplace_back([&pool, mark] {
            for (std::size_t round = 0; round < 5000; ++round) {
                const std::size_t size = 100 + round % 90, alignment = std::size_t{1} << round % 8;
                const memory::block block = pool.take(size, alignment);
                std::fill_n(block.get(), size, mark);
                ASSERT_EQ(*pool.make_shared<std::size_t>(round), round);
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % alignment, 0U);
                ASSERT_EQ(std::count(block.get(), block.get() + size, mark), static_cast<std::ptrdiff_t>(size));
            }
        });
}

}  // namespace
