/*
 * Drives a receive_window with a made-up clock and compares its size, the part of it granted to
 * the peer and the charge held in a budget_share. After open, on_taken grants room again and may
 * widen the window, and retry asks later for what the budget refused. Time is an argument of the
 * calls, so long transfers are tested without waiting.
 */
#include "wire/quic/protocol/receive_window.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using wov_quic::details::receive_window;
namespace memory = Processing::QEL::Plugins::Lib::memory;

constexpr ngtcp2_duration millisecond = NGTCP2_MILLISECONDS;
constexpr std::uint64_t kib = 1 << 10, mib = 1 << 20;

/// Has the peer's bytes taken in pieces of 64 KiB, `apart` after each other, and gives what the peer was granted.
std::uint64_t take(receive_window& window, std::uint64_t bytes, ngtcp2_tstamp& now, ngtcp2_duration apart) {
    std::uint64_t granted = 0;
    // Whole pieces only: 100 KiB would be taken as 128 KiB. The clock is the caller's and runs on
    // from one call to the next.
    for (std::uint64_t taken = 0; taken < bytes; taken += 64 * kib) {
        now += apart;
        granted += window.on_taken(64 * kib, now, millisecond);
    }
    return granted;
}

TEST(receive_window, charges_the_grant_from_the_handshake_on_and_what_is_measured_beyond_it) {
    memory::budget_share share(8 * mib, memory::own_room);
    {
        receive_window window(share);
        ASSERT_TRUE(window.cover(10'000));
        EXPECT_EQ(share.held(), 10'000U) << "before the handshake the peer can send no stream bytes";
        ASSERT_TRUE(window.open(0, 10'000));
        EXPECT_EQ(share.held(), receive_window::initial_bytes);

        ngtcp2_tstamp now = 0;
        EXPECT_EQ(take(window, 512 * kib, now, 1000 * millisecond), 512 * kib) << "what is taken is granted again";
        EXPECT_EQ(window.granted(), receive_window::initial_bytes);
        EXPECT_EQ(share.held(), receive_window::initial_bytes);

        // The charge is the larger of window and measured use, not their sum: 5 MiB measured makes
        // 5 MiB held. Later, 1000 bytes bring it back to the window and no lower.
        ASSERT_TRUE(window.cover(5 * mib));
        EXPECT_EQ(share.held(), 5 * mib);
        EXPECT_FALSE(window.cover(9 * mib));
        EXPECT_EQ(share.held(), 5 * mib) << "a charge that does not fit leaves the old one";
        ASSERT_TRUE(window.cover(1000));
        EXPECT_EQ(share.held(), receive_window::initial_bytes);
    }
    // The inner scope has destroyed the window, which gives its whole charge back.
    EXPECT_EQ(share.held(), 0U);

    memory::budget_share full(receive_window::initial_bytes - 1, memory::own_room);
    receive_window refused(full);
    EXPECT_FALSE(refused.open(0, 0));
    EXPECT_EQ(full.held(), 0U);
}

TEST(receive_window, widens_for_a_stream_of_pictures_while_the_share_has_room) {
    struct case_type {
        const char* name;
        std::uint64_t share_size;
        ngtcp2_duration apart;  // of each 64 KiB, at a round trip of 1 ms, where half a window within 1 s widens it
        std::uint64_t size;
    };
    // At 50 ms a piece, half of a 2 MiB window, 16 pieces, is taken in 0.8 s and widens it to 4
    // MiB. Half of that needs 32 pieces or 1.6 s, so it stops there.
    const case_type cases[] = {
        {"a fast peer", 64 * mib, millisecond / 100, receive_window::most_bytes},
        {"one 1080p60 stream", 64 * mib, 4 * millisecond, receive_window::most_bytes},
        {"a peer that a narrower window serves", 64 * mib, 50 * millisecond, 4 * mib},
        {"a slow peer", 64 * mib, 1000 * millisecond, receive_window::initial_bytes},
        {"a fast peer of a small share, which keeps half for messages", 4 * mib, millisecond / 20, 2 * mib},
    };
    for (const case_type& each : cases) {
        memory::budget_share share(each.share_size, memory::own_room);
        receive_window window(share);
        ASSERT_TRUE(window.open(0, 0));
        ngtcp2_tstamp now = 0;
        const std::uint64_t granted = take(window, 64 * mib, now, each.apart);
        EXPECT_EQ(window.size(), each.size) << each.name;
        // The peer hears of room half a window at a time.
        EXPECT_LE(granted, 64 * mib + window.size() - receive_window::initial_bytes) << each.name;
        // What the peer may send in all is initial_bytes plus granted. For a final 4 MiB that must
        // be above 66 MiB and at most 68 MiB, as less than half a window may be held back.
        EXPECT_GT(granted + window.size() / 2, 64 * mib + window.size() - receive_window::initial_bytes) << each.name;
        EXPECT_EQ(share.held(), window.size()) << each.name;
    }
}

TEST(receive_window, grants_what_the_budget_refused_once_it_has_room) {
    // The order of declaration matters: the window gives back to its share when destroyed, so
    // share and budget have to outlive it.
    memory::peer_budget budget(32 * mib);
    memory::budget_share share(16 * mib, budget), other(32 * mib, budget);
    receive_window window(share);
    ASSERT_TRUE(window.open(0, 0));
    ngtcp2_tstamp now = 0;
    take(window, 512 * kib, now, millisecond / 20);
    ASSERT_EQ(window.size(), 1 * mib);
    // Takes all the room that the budget has left, so the window can widen in size but not be
    // granted the difference.
    ASSERT_TRUE(other.try_take(budget.total() - budget.held()));

    take(window, 2 * mib, now, millisecond / 20);
    EXPECT_GT(window.size(), window.granted()) << "the budget gave no more";
    EXPECT_EQ(window.granted(), share.held());
    EXPECT_EQ(window.retry(now), 0U);
    ASSERT_LT(window.retry_time(), now + 10 * millisecond);

    other.give_back(other.held());
    // Moves the clock to the moment the window asked for. With room available, one retry grants
    // the whole difference, and the largest time value then means that no retry is due.
    now = window.retry_time();
    const std::uint64_t short_of = window.size() - window.granted();
    EXPECT_EQ(window.retry(now), short_of);
    EXPECT_EQ(window.granted(), window.size());
    EXPECT_EQ(window.retry_time(), std::numeric_limits<ngtcp2_tstamp>::max());
}

}  // namespace
