#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/config/configuration.h"
#include "core/descriptor.h"

namespace Processing::QEL::Plugins::Lib::strings {

/// A machine-wide reservation of a key: a lock on the file of that name in the temporary directory, which the system
/// drops when the process ends. Any thread may reserve; a handle has one user at a time.
class unique_name {
public:
    unique_name() = default;
    unique_name(unique_name&& other) noexcept { *this = std::move(other); }
    unique_name& operator=(unique_name&& other) noexcept;
    ~unique_name() { release(); }

    /// Tries to reserve `key`; with `no_lock_file`, within this process only.
    static unique_name reserve(std::string key, std::string name, bool no_lock_file);
    static unique_name reserve_with(std::string key, std::string name);
    static unique_name reserve_plain(std::string key);

    bool is_reserved() const { return !key_.empty(); }

    /// False when the attempt failed because the lock file is unusable, not because the key is taken.
    bool flag() const { return lock_file_usable_; }

    /// The public name reserved with the key.
    const std::string& name() const { return name_; }

    void release();

private:
    bool lock_file_usable_ = true;
    std::string key_;
    std::string name_;
    descriptor lock_file_;
};

/// Given the machine name and the wanted name, the greatest length that the latter may have.
using name_length_limit = std::function<std::size_t(const std::string& machine, const std::string& name)>;

/// The limit for a sender, whose full name "MACHINE (name)" has at most 253 characters.
std::size_t send_name_limit(const std::string& machine, const std::string& name);

/// Reserves the public name of a new sender or receiver. A `name` from the host is sanitised but never shortened or
/// numbered: when it is taken or too long, nothing is reserved. Without one, the process's name is numbered until it is
/// free. `name`, `suffix` and `limit` may be null.
unique_name make_unique_name(const config::configuration& settings, const char* name, bool is_send, const char* suffix,
                             const name_length_limit& limit);
unique_name make_unique_send_name(const config::configuration& settings, const char* name,
                                  const name_length_limit& limit = send_name_limit);
unique_name make_unique_recv_name(const config::configuration& settings, const char* name, const char* suffix,
                                  const name_length_limit& limit = nullptr);

}  // namespace Processing::QEL::Plugins::Lib::strings
