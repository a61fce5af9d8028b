/*
 * Chooses the names of senders and receivers and reserves them against other objects. A
 * reservation is a key in a process-wide set and, where possible, a lock on a file of that name in
 * the temporary directory, which keeps other processes out. The make functions clean the name,
 * derive its key and fall back to the set alone when lock files don't work.
 */
#include "core/unique_name.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <random>
#include <set>

#include "core/process.h"
#include "core/singleton.h"
#include "core/text/strings.h"

namespace Processing::QEL::Plugins::Lib::strings {
namespace {

/// File locks belong to the process, so they can't keep two of its own objects apart; this set does. The mutex is held
/// across all work on a lock file, because closing any descriptor of a file drops the process's lock on it.
struct reserved_keys {
    std::mutex mutex;
    std::set<std::string> keys;
};

reserved_keys& globals() {
    static never_destroyed<reserved_keys> instance;
    return *instance;
}

/// Makes the keys of one kind of object on one (possibly configured) machine name.
struct key_maker {
    const char* kind;
    std::string distinct_machine;  // empty when the machine goes by its host name

    // Kind "SEND" and name "Cam" give "WOV_SEND_Cam". For a distinct machine name, its hash seeds
    // that of the name, so equal names on two machine names get different keys, and the key's
    // length no longer depends on either.
    std::string operator()(const std::string& name) const {
        if (distinct_machine.empty()) return string_format("WOV_%s_%s", kind, name.c_str());
        const unsigned long long hash = fnv1a_64(name, fnv1a_64(distinct_machine));
        return string_format("WOV_%sx%016llX", kind, hash);
    }
};

// Tries "base", "base 2", "base 3" and so on until one is free. Without lock files the names of
// other processes can't be seen, so from then on the number is random, which makes a clash
// unlikely.
unique_name reserve_default_name(const std::string& base, const key_maker& key_of) {
    std::minstd_rand0 generator(std::random_device{}());
    std::uniform_int_distribution<int> random_number;
    bool use_lock_files = true;
    for (int counter = 1;; ++counter) {
        const int number = use_lock_files ? counter : random_number(generator);
        const std::string name = counter == 1 ? base : string_format("%s %d", base.c_str(), number);
        unique_name attempt = unique_name::reserve(key_of(name), name, !use_lock_files);
        if (attempt.is_reserved()) return attempt;
        if (!attempt.flag()) use_lock_files = false;
    }
}

}  // namespace

unique_name& unique_name::operator=(unique_name&& other) noexcept {
    if (this == &other) return *this;
    release();
    lock_file_usable_ = other.lock_file_usable_;
    key_ = std::exchange(other.key_, {});
    name_ = std::exchange(other.name_, {});
    lock_file_ = std::move(other.lock_file_);
    return *this;
}

unique_name unique_name::reserve(std::string key, std::string name, bool no_lock_file) {
    unique_name result;
    reserved_keys& reserved = globals();
    const std::scoped_lock lock(reserved.mutex);
    // The set is asked before the file is opened: `lockf` would grant this process a lock that it
    // already holds.
    if (key.empty() || reserved.keys.contains(key)) return result;

    // Declared after `lock`, so that on an early return the file closes while the mutex is still
    // held.
    descriptor file;
    if (!no_lock_file) {
        file = open_shared_file(temp_dir() + key);
        if (!file || ::lockf(file.get(), F_TLOCK, 0) != 0) {
            // These two errors mean that another process holds the lock: the name is taken, but
            // lock files work. A file that can't be opened, or any other error, means that they
            // don't.
            result.lock_file_usable_ = file && (errno == EAGAIN || errno == EACCES);
            return result;
        }
    }
    reserved.keys.insert(key);
    result.key_ = std::move(key);
    result.name_ = std::move(name);
    result.lock_file_ = std::move(file);
    return result;
}

unique_name unique_name::reserve_with(std::string key, std::string name) {
    return reserve(std::move(key), std::move(name), false);
}

unique_name unique_name::reserve_plain(std::string key) { return reserve(std::move(key), {}, false); }

void unique_name::release() {
    if (is_reserved()) {
        reserved_keys& reserved = globals();
        const std::scoped_lock lock(reserved.mutex);
        // The key and the file go under one lock. If the file closed later, another thread could
        // have reserved the same key by then and would lose its file lock.
        reserved.keys.erase(key_);
        lock_file_.reset();
    }
    key_.clear();
    name_.clear();
    lock_file_usable_ = true;
}

std::size_t send_name_limit(const std::string& machine, const std::string& name) {
    constexpr std::size_t longest_full_name = 253;
    // The full name is "machine (name)", so a machine name of 8 characters takes 11 and leaves
    // 242. The inner `min` keeps the unsigned subtraction from wrapping when the machine name
    // alone is too long, which gives 0.
    const std::size_t around_name = machine.size() + std::string_view(" ()").size();
    return std::min(name.size(), longest_full_name - std::min(around_name, longest_full_name));
}

unique_name make_unique_name(const config::configuration& settings, const char* name, bool is_send, const char* suffix,
                             const name_length_limit& limit) {
    const std::string host = host_name_upper();
    const std::string machine = config::machine_name(settings);
    const key_maker key_of{is_send ? "SEND" : "RECV", machine == host ? "" : machine};
    const std::string ending = sanitize_source_name(view_of(suffix));

    if (view_of(name).empty()) {
        const std::string base = process_name();
        return base.empty() ? unique_name() : reserve_default_name(base + ending, key_of);
    }

    // The key comes from the cleaned name, so "Cam:1" and "Cam?1" compete for the same one, and no
    // slash gets into the path of the lock file.
    const std::string public_name = sanitize_source_name(name) + ending;
    if (limit && public_name.size() > limit(machine.empty() ? host : machine, public_name)) return {};
    unique_name reserved = unique_name::reserve_with(key_of(public_name), public_name);
    // A name that is taken comes back unreserved, with no numbered variant tried. The second
    // attempt is for unusable lock files and keeps the name unique within this process only.
    if (reserved.flag()) return reserved;
    return unique_name::reserve(key_of(public_name), public_name, true);
}

unique_name make_unique_send_name(const config::configuration& settings, const char* name,
                                  const name_length_limit& limit) {
    return make_unique_name(settings, name, true, nullptr, limit);
}

unique_name make_unique_recv_name(const config::configuration& settings, const char* name, const char* suffix,
                                  const name_length_limit& limit) {
    return make_unique_name(settings, name, false, suffix, limit);
}

}  // namespace Processing::QEL::Plugins::Lib::strings
