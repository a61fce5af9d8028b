/*
 * Checks the lifetime of shared state: the library's counted initialisation, the open-file limit
 * it raises, and a singleton that is destroyed and created again under contention.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "QELlib.h"
#include "core/init.h"
#include "core/singleton.h"

namespace {

// The acquired pointer counts as one user itself, so only a count above 1 means that somebody else
// holds the context.
bool context_is_held() { return qellib_init::acquire().use_count() > 1; }

TEST(initialisation, is_counted_without_a_floor) {
    ASSERT_TRUE(QELlib_initialize() && QELlib_initialize());
    QELlib_destroy();
    EXPECT_TRUE(context_is_held());
    QELlib_destroy();
    EXPECT_FALSE(context_is_held());

    // One destroy too many takes the count to -1, so the next initialize succeeds but merely
    // returns it to 0 and holds nothing.
    QELlib_destroy();
    EXPECT_TRUE(QELlib_initialize());
    EXPECT_FALSE(context_is_held());
}

TEST(initialisation, raises_the_open_file_limit) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    const qellib_init holder;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
}

TEST(weak_singleton, never_has_two_objects_at_once) {
    // Static because a local struct can't use the function's automatic variables.
    static std::atomic<int> alive = 0;
    struct counted {
        counted() { EXPECT_EQ(++alive, 1); }
        ~counted() {
            // Gives other threads a chance to create a new object while this one still counts,
            // which would raise alive to 2.
            std::this_thread::yield();
            --alive;
        }
    };
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([] {
                // The pointer is dropped at once, so objects keep dying and being made anew.
                for (int round = 0; round < 200; ++round) EXPECT_TRUE(lib::weak_singleton<counted>::get());
            });
    }
    EXPECT_EQ(alive, 0);
}

}  // namespace
