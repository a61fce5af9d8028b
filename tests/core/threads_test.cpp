/*
 * Tests the helpers for running and timing work: a named worker thread that takes posted jobs,
 * threads with a chosen stack size, a counter to wait on, a frame pacer and a sleep. Results
 * written by another thread are read only after a join or a wait, which lets the tests use plain
 * variables. The pacer is given its times as arguments, so its test does not depend on the real
 * clock.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <thread>

#include "core/clock.h"
#include "core/frame_pacer.h"
#include "core/threads/named_worker.h"
#include "core/threads/thread.h"
#include "core/threads/wait_count.h"

namespace {

using namespace std::chrono_literals;

TEST(named_worker, runs_the_jobs_of_eight_posters_one_at_a_time_across_stops) {
    const auto worker = named_worker_create(false, "tester");
    // A plain int is enough because the jobs never overlap. A job counts only if it ran on the
    // thread named tester, so eight posters with 100 jobs each must give exactly 800, despite the
    // stops between posts.
    int runs = 0;
    const auto job = [&] {
        char name[16];
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        runs += std::string_view(name) == "tester";
    };
    {
        std::vector<std::jthread> posters;
        for (int i = 0; i < 8; ++i)
            posters.emplace_back([&] {
                for (int n = 1; n <= 100; ++n) {
                    named_worker_post_or_run(worker.get(), job);
                    if (n % 25 == 0) named_worker_stop(worker.get());
                    if (n % 3 == 0) named_worker_wait(worker.get());
                }
            });
    }
    named_worker_wait(worker.get());
    EXPECT_EQ(runs, 800);
}

TEST(named_worker, survives_a_throwing_job_and_leaves_the_job_to_the_caller_when_missing) {
    const auto worker = named_worker_create(true, nullptr);
    const auto throwing = [] { throw std::bad_alloc(); };
    int runs = 0;
    const auto job = [&] { ++runs; };
    // The exception must not end the worker, because the next job is posted to the same one.
    named_worker_post_or_run(worker.get(), throwing);
    named_worker_post_or_run(worker.get(), job);
    named_worker_wait(worker.get());
    // Without a worker the job runs on the calling thread, so the count can be read with no
    // further wait.
    named_worker_post_or_run(nullptr, job);
    EXPECT_EQ(runs, 2);
}

std::size_t own_stack_size() {
    pthread_attr_t attributes;
    std::size_t stack = 0;
    ::pthread_getattr_np(::pthread_self(), &attributes);
    ::pthread_attr_getstacksize(&attributes, &stack);
    ::pthread_attr_destroy(&attributes);
    return stack;
}

TEST(sized_thread, runs_named_on_a_stack_of_the_size_asked_for_and_keeps_exceptions_in) {
    constexpr std::size_t asked = 256 << 10;
    std::size_t stack = 0, default_stack = 0;
    std::string name(16, '\0');
    // An ordinary thread is measured first, as the size to compare with.
    std::thread([&] { default_stack = own_stack_size(); }).join();
    lib::sized_thread moved;
    {
        lib::sized_thread started = lib::start_thread("sized", asked, [&] {
            stack = own_stack_size();
            ::pthread_getname_np(::pthread_self(), name.data(), name.size());
            // An exception that left the function of a plain std::thread would end the process.
            throw std::runtime_error("kept in");
        });
        moved = std::move(started);
        EXPECT_FALSE(started.joinable());
    }
    ASSERT_TRUE(moved.joinable());
    // The thread writes to stack and name by reference, so both may be read only after the join.
    moved.join();
    EXPECT_FALSE(moved.joinable());
    // Sanitizers add room of their own.
    EXPECT_GE(stack, asked);
    EXPECT_LT(stack, default_stack / 4);
    EXPECT_STREQ(name.c_str(), "sized");
}

TEST(wait_count, waits_for_zero_or_the_time_out) {
    wait_count count(1);
    EXPECT_FALSE(count.wait_zero(5ms));
    // The guard lowers the count from one to zero when it goes out of scope, which releases the
    // wait below.
    const std::jthread other([&] { const wait_count::guard done(count); });
    EXPECT_TRUE(count.wait_zero());
}

TEST(frame_pacer, keeps_its_schedule_until_a_frame_is_late) {
    lib::frame_pacer pacer;
    EXPECT_LE(pacer.schedule(10s, 1001, 30000), 0ns);
    // Each call returns the time left until the previous frame has lasted its interval. 1001/30000
    // s is 33,366,667 ns, and 1 ms of it has passed. The third call aims at twice the interval,
    // 66,733,334 ns, less 40 ms.
    EXPECT_EQ(pacer.schedule(10s + 1ms, 1001, 30000), 32'366'667ns);
    EXPECT_EQ(pacer.schedule(10s + 40ms, 5, 0), 26'733'334ns);
    // A denominator of zero counted as one second, so this frame was due at 11.066733334 s and is
    // late. The schedule starts again from now, which is why the next call returns a full 20 ms.
    EXPECT_EQ(pacer.schedule(12s, 1, 50), -933'266'666ns);
    EXPECT_EQ(pacer.schedule(12s, 1, 50), 20ms);
    EXPECT_EQ(lib::interval(1).period(), 999ms);
    EXPECT_EQ(lib::interval(0.0004).period(), 1s);
}

TEST(sleeping, is_not_cut_short_by_signals) {
    // The handler does nothing, but it has to exist, because by default SIGUSR1 ends the process.
    std::signal(SIGUSR1, [](int) {});
    const std::jthread interrupter([sleeper = ::pthread_self()](const std::stop_token& stop) {
        for (; !stop.stop_requested(); std::this_thread::sleep_for(5ms)) ::pthread_kill(sleeper, SIGUSR1);
    });
    const auto start = lib::now_ns();
    lib::sleep_for(49'600us);
    // The request of 49.6 ms is expected to last at least 50, so it is rounded up to a whole
    // millisecond.
    EXPECT_GE(lib::now_ns() - start, 50ms);
}

}  // namespace
