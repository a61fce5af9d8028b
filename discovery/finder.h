#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/configuration.h"
#include "core/log/logger.h"
#include "discovery/plugins/plugin_handler.h"
#include "discovery/source_provider.h"

namespace qel::reference::mdns {

/// The defaults are those of a receiver's finder: every source on the network, whatever its groups.
struct finder_options {
    /// List only the sources that share one of `groups`.
    bool filter_by_group = false;
    /// Empty means "qel.groups.recv".
    std::string groups{};
    /// Ask the discovery servers of the hosts in `extra_addresses`.
    bool discovery_clients = true;
    /// Empty means "qel.networks.ips".
    std::string extra_addresses{};
    bool list_local = true;
    bool list_remote = true;
    bool plugin_sources = false;
    /// List the entries of "qel.networks.apps".
    bool applications = false;
};

/// Lists the sources that mDNS, dedicated servers, other machines' discovery servers, plug-ins and the configuration
/// know. Each of these keeps its own list and only signals a change; the lists are merged on every request. One that
/// cannot start is absent. Any number of threads may call a finder at once.
class finder final : public change_listener {
public:
    /// As a time-out: no limit.
    static constexpr std::int64_t forever = INT64_MAX;

    /// Reads `settings` only here. May block while it resolves host names.
    explicit finder(const config::configuration& settings, const finder_options& options = {});
    ~finder();

    /// The groups of the text, else those of "qel.groups.recv", else "public".
    static group_list recv_groups(const config::configuration& settings, std::string_view groups_text);

    /// Raises the change signal. An owner may call it to wake its own waiting thread.
    void changed() override;

    /// Takes the change signal; false when it was not raised in time.
    bool wait_changed(std::int64_t timeout_ms);

    /// Sorted by `source_less`. A source that several providers know is listed once for each.
    source_list get_sources() const;

    /// The first source of that name, without regard to case.
    std::optional<source_record> find_source(std::string_view name) const;

private:
    void read_applications(const config::configuration& settings, const group_list& groups);
    void append_applications(source_list& sources) const;

    const std::shared_ptr<config::logger> log_;
    std::mutex mutex_;  // guards `changed_`
    std::condition_variable signal_;
    bool changed_ = false;

    mutable std::atomic<bool> has_listed_many_ = false;
    qel_plugin_handler plugins_;
    source_list applications_;
    std::vector<std::unique_ptr<source_provider>> providers_;  // last: they call `changed` until they are destroyed
};

}  // namespace qel::reference::mdns
