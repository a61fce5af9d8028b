#include "core/threads/thread.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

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
    parameters.sched_priority =
        std::clamp(lowest + ((highest - lowest) * (priority + 100) + 100) / 200, lowest, highest);
    if (::pthread_setschedparam(::pthread_self(), policy, &parameters) != 0)
        trace("THREAD", "Failure to set the thread priority level");
}

}  // namespace Processing::QEL::Plugins::Lib
