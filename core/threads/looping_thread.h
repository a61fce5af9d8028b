#pragma once

#include <stop_token>

#include "core/threads/thread.h"

namespace Processing::QEL::Plugins::Lib {

/// A named thread that runs `step(stop_token)` over and over, and is stopped and joined when the object goes. An
/// exception only ends one step.
class looping_thread {
public:
    template <class Step>
    looping_thread(const char* name, Step step)
        : thread_(start_thread(name, [step, stop = stop_.get_token()] {
              while (!stop.stop_requested()) guarded([&] { step(stop); });
          })) {}

    ~looping_thread() {
        stop_.request_stop();
        thread_.join();
    }

private:
    std::stop_source stop_;
    std::thread thread_;
};

}  // namespace Processing::QEL::Plugins::Lib
