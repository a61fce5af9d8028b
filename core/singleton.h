#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib {

/// A static whose destructor never runs. A host may exit without destroying its handles, and their threads go on using
/// the library's process-wide state while the statics are destroyed.
template <class T>
class never_destroyed {
public:
    template <class... Args>
    explicit never_destroyed(Args&&... args) : object_(new (storage_) T(std::forward<Args>(args)...)) {}
    never_destroyed(const never_destroyed&) = delete;
    never_destroyed& operator=(const never_destroyed&) = delete;

    T& operator*() const { return *object_; }
    T* operator->() const { return object_; }

private:
    alignas(T) std::byte storage_[sizeof(T)];
    T* object_;
};

/// The one T of the process: made on first demand, destroyed with its last owner, made anew after that.
///
/// Two never exist at once, so a new one finds the ports and files of the old one free. T's constructor and destructor,
/// and threads that they wait for, must therefore not ask for the T.
template <class T>
class weak_singleton {
public:
    /// The live object, or a new one made from `args`.
    template <class... Args>
    static std::shared_ptr<T> get(Args&&... args) {
        return get_or_make([&] { return std::make_unique<T>(std::forward<Args>(args)...); });
    }

    /// The live object, or the `unique_ptr` that `make` returns, which may be null.
    template <class Make>
    static std::shared_ptr<T> get_or_make(Make&& make) {
        state& shared = process_state();
        std::unique_lock lock(shared.mutex);
        while (shared.exists) {
            if (auto live = shared.current.lock()) return live;
            shared.destroyed.wait(lock);
        }
        const auto owner = std::make_shared<holder>();
        owner->object = make();
        if (!owner->object) return nullptr;

        std::shared_ptr<T> made(owner, owner->object.get());
        shared.current = made;
        shared.exists = true;
        return made;
    }

private:
    struct state {
        std::mutex mutex;
        std::condition_variable destroyed;
        std::weak_ptr<T> current;
        bool exists = false;  // stays true while the destructor runs, when `current` has already expired
    };

    struct holder {
        std::unique_ptr<T> object;

        ~holder() {
            if (!object) return;
            object.reset();
            state& shared = process_state();
            const std::scoped_lock lock(shared.mutex);
            shared.exists = false;
            shared.destroyed.notify_all();
        }
    };

    static state& process_state() {
        static never_destroyed<state> instance;
        return *instance;
    }
};

}  // namespace Processing::QEL::Plugins::Lib
