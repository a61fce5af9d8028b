/*
 * Names and prioritises the calling thread, and starts and joins threads with a chosen stack size.
 * The work of such a thread is a heap object that the constructor owns until the thread exists,
 * and that the thread then runs and frees.
 */
#include "core/threads/thread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <system_error>

#include "core/log/trace.h"

namespace Processing::QEL::Plugins::Lib {

bool set_thread_name(const char* name) {
    trace("THREAD", "Name=%s", name);
    return ::pthread_setname_np(::pthread_self(), name) == 0;
}

void set_thread_priority(int priority) {
    pthread_attr_t defaults;
    if (::pthread_attr_init(&defaults) != 0) return trace("THREAD", "Can't create thread attributes");
    int policy = 0;
    const bool has_policy = ::pthread_attr_getschedpolicy(&defaults, &policy) == 0;
    ::pthread_attr_destroy(&defaults);
    if (!has_policy) return;

    const int lowest = ::sched_get_priority_min(policy);
    const int highest = ::sched_get_priority_max(policy);
    if (highest <= lowest || highest <= 0)
        return trace("THREAD", "Can't change thread priority because there is no priority range.");

    sched_param parameters{};
    // Maps -100 to the lowest and 100 to the highest level, rounded to the nearest; the clamp
    // catches priorities outside that scale. In a range of 1 to 99, priority 50 gives 1 + (98 *
    // 150 + 100) / 200 = 75.
    parameters.sched_priority =
        std::clamp(lowest + ((highest - lowest) * (priority + 100) + 100) / 200, lowest, highest);
    if (::pthread_setschedparam(::pthread_self(), policy, &parameters) != 0)
        trace("THREAD", "Failure to set the thread priority level");
}

sized_thread::sized_thread(std::size_t stack_bytes, std::unique_ptr<task> work) {
    pthread_attr_t attributes;
    if (const int error = ::pthread_attr_init(&attributes); error != 0)
        throw std::system_error(error, std::generic_category(), "thread attributes");
    // A size below the minimum would be refused with an error, so it is raised.
    int error = ::pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN));
    pthread_t handle{};
    if (error == 0)
        error = ::pthread_create(
            &handle, &attributes,
            [](void* started) -> void* {
                std::unique_ptr<task>(static_cast<task*>(started))->run();
                return nullptr;
            },
            work.get());
    ::pthread_attr_destroy(&attributes);
    if (error != 0) throw std::system_error(error, std::generic_category(), "thread");
    // Only after success, because on a failed start the throw above must still free the task.
    work.release();  // the thread owns it now
    handle_ = handle;
}

sized_thread& sized_thread::operator=(sized_thread&& other) noexcept {
    if (this != &other) {
        // Waits for the thread held so far; overwriting its handle would leave it unjoined.
        join();
        handle_ = std::exchange(other.handle_, std::nullopt);
    }
    return *this;
}

void sized_thread::join() noexcept {
    if (handle_) ::pthread_join(*std::exchange(handle_, std::nullopt), nullptr);
}

}  // namespace Processing::QEL::Plugins::Lib
