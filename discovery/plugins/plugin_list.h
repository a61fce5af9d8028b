#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/change_listeners.h"
#include "discovery/plugins/plugin_file.h"

namespace Processing::QEL::plugins {

using find_interface = QEL_plugin_interface_v2::find_interface;
using recv_interface = QEL_plugin_interface_v2::recv_interface;
using send_interface = QEL_plugin_interface_v2::send_interface;

struct plugin_record {
    struct library_closer {
        void operator()(void* handle) const;
    };

    std::string name;
    std::unique_ptr<void, library_closer> library{};  // before the object, which must go while its code is loaded
    std::shared_ptr<QEL_plugin_interface_v2> object{};

    // Null until they are fetched, and where the plug-in has none.
    find_interface* find = nullptr;
    recv_interface* recv = nullptr;
    send_interface* send = nullptr;
};

/// The plug-ins, in the order of their loading. Any thread may call it; plug-ins are called under its lock.
class plugin_list {
public:
    /// Loads the libraries, then the built-in one unless its name is taken. Those that fail are left out.
    explicit plugin_list(const std::vector<plugin_library>& libraries);
    ~plugin_list();

    /// False when the name is taken.
    bool add(std::string_view name, std::shared_ptr<QEL_plugin_interface_v2> object);

    /// Ask every plug-in, now and when it is added later, for one of its interfaces; only the first call does anything.
    /// `listener` hears of changes in their sources until `stop_listening`.
    void fetch_find_interfaces(mdns::change_listener& listener);
    void fetch_recv_interfaces();
    void fetch_send_interfaces();

    void stop_listening();

    /// Calls `visit` with one record after the other until it returns true. Returns whether it did.
    template <class Visit>
    bool any_of(Visit visit) const {
        const std::shared_lock lock(mutex_);
        return std::ranges::any_of(records_, visit);
    }

    template <class Visit>
    void for_each(Visit visit) const {
        const std::shared_lock lock(mutex_);
        std::ranges::for_each(records_, visit);
    }

private:
    void load(const plugin_library& library);
    bool contains(std::string_view name) const;
    void fetch_find(plugin_record& record) const;

    mutable std::shared_mutex mutex_;  // guards the records and the listener, and the setting of the flags
    std::list<plugin_record> records_;
    mdns::change_listener* listener_ = nullptr;
    std::atomic<bool> find_fetched_ = false;
    std::atomic<bool> recv_fetched_ = false;
    std::atomic<bool> send_fetched_ = false;
};

}  // namespace Processing::QEL::plugins
