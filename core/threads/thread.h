#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "core/api_guard.h"

namespace Processing::QEL::Plugins::Lib {

/// Names the calling thread. False when the system refuses, as it does beyond 15 characters.
bool set_thread_name(const char* name);

/// Sets the calling thread's priority on a scale of -100 to 100, mapped onto the range of the default scheduling
/// policy. Linux's time-sharing policy has no range, so there nothing changes.
void set_thread_priority(int priority);

/// Starts a thread that takes `name` (a literal, or null for none) and lets no exception out of `body`. Throws
/// `std::system_error` when the system has no thread to give.
template <class Body>
std::thread start_thread(const char* name, Body body) {
    return std::thread([name, run = std::move(body)]() mutable {
        if (name) set_thread_name(name);
        guarded(run);
    });
}

/// A thread with a stack of a size that its owner chose, for threads that a peer makes the library start: the default
/// of the system (8 MiB) times the threads of a few hundred peers fills the address space of a 32-bit process. Joined,
/// like std::thread, by `join`; the destructor joins one that was not.
class sized_thread {
public:
    sized_thread() = default;
    sized_thread(sized_thread&& other) noexcept : handle_(std::exchange(other.handle_, std::nullopt)) {}
    sized_thread& operator=(sized_thread&& other) noexcept;
    ~sized_thread() { join(); }

    bool joinable() const { return handle_.has_value(); }

    /// Does nothing when it is not joinable.
    void join() noexcept;

    template <class Body>
    friend sized_thread start_thread(const char* name, std::size_t stack_bytes, Body body);

private:
    struct task {
        virtual ~task() = default;
        virtual void run() noexcept = 0;
    };

    /// Throws `std::system_error` when the system has no thread to give.
    explicit sized_thread(std::size_t stack_bytes, std::unique_ptr<task> work);

    std::optional<pthread_t> handle_;
};

/// As `start_thread`, on a stack of `stack_bytes`.
template <class Body>
sized_thread start_thread(const char* name, std::size_t stack_bytes, Body body) {
    struct named_task final : sized_thread::task {
        named_task(const char* given_name, Body given_body) : name_(given_name), body_(std::move(given_body)) {}
        void run() noexcept override {
            if (name_) set_thread_name(name_);
            guarded(body_);
        }
        const char* name_;
        Body body_;
    };
    return sized_thread(stack_bytes, std::make_unique<named_task>(name, std::move(body)));
}

}  // namespace Processing::QEL::Plugins::Lib
