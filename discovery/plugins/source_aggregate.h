#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "discovery/plugins/plugin_list.h"

namespace Processing::QEL::plugins {

/// The sources of every plug-in, then those of the plug-in file. One in the file hides a plug-in's with the same scheme
/// and host. The list is built when it is asked for after a change.
class source_aggregate final : public find_interface, public mdns::change_listener {
public:
    source_aggregate(const plugin_list& loaded, std::vector<plugin_source> file_sources);

    void add_changed_callback(mdns::change_listener* listener) override { listeners_.add(listener); }
    void remove_changed_callback(mdns::change_listener* listener) override { listeners_.remove(listener); }
    bool has_listeners() const { return !listeners_.empty(); }

    const plugin_source_pair* get_sources(std::uint32_t* count) override;
    void release_sources() override { mutex_.unlock(); }

    /// Called by the plug-ins.
    void changed() override;

private:
    void rebuild();

    const plugin_list& plugins_;
    const std::vector<plugin_source> file_sources_;
    std::set<std::pair<std::string, std::string>> file_origins_;  // scheme and host, in lower case
    mdns::change_listeners listeners_;
    std::atomic<bool> is_stale_ = true;

    std::mutex mutex_;  // guards the next two; held for as long as a caller has the array
    std::vector<plugin_source> sources_;
    std::vector<plugin_source_pair> array_;
};

}  // namespace Processing::QEL::plugins
