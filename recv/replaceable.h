#pragma once

#include <memory>
#include <mutex>
#include <type_traits>

#include "core/threads/wait_count.h"

namespace qel::reference::recv {

/// An object that many threads use while one may replace it. Users never wait and never end up destroying it; and,
/// unlike readers of a reader-writer lock, they can't starve the one who replaces it.
template <class T>
class replaceable {
public:
    /// The result of `body(object)`, or of `otherwise()` when there is none.
    template <class Body, class Otherwise>
    std::invoke_result_t<Body, T&> use(Body&& body, Otherwise&& otherwise) const {
        std::unique_lock lock(mutex_);
        T* const object = object_.get();
        if (object) users_.increment();
        lock.unlock();
        if (!object) return otherwise();
        const wait_count::guard done(users_);
        return body(*object);
    }

    /// The same with nothing, false or null when there is no object.
    template <class Body>
    std::invoke_result_t<Body, T&> use(Body&& body) const {
        return use(body, [] { return std::invoke_result_t<Body, T&>(); });
    }

    // The owner serialises these two, and calls `reset` before it installs another.

    void install(std::unique_ptr<T> object) {
        const std::scoped_lock lock(mutex_);
        object_ = std::move(object);
    }

    /// Turns new users away, waits for the present ones and destroys the object.
    void reset() {
        std::unique_lock lock(mutex_);
        const std::unique_ptr<T> old = std::move(object_);
        lock.unlock();
        users_.wait_zero();
    }

private:
    mutable std::mutex mutex_;
    std::unique_ptr<T> object_;
    mutable wait_count users_;
};

}  // namespace qel::reference::recv
