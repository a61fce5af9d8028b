#pragma once

#include <atomic>
#include <thread>

#include "core/threads/thread.h"

namespace qel::reference::recv {

/// A thread that repeats one capture until the object is destroyed. An exception loses only that capture.
class capture_worker {
public:
    template <class Capture>
    capture_worker(const char* name, Capture capture)
        : thread_(lib::start_thread(name, [this, capture] {
              while (!stop_) lib::guarded(capture);
          })) {}

    ~capture_worker() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

}  // namespace qel::reference::recv
