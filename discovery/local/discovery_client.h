#pragma once

#include <mutex>
#include <string_view>
#include <vector>

#include "core/config/configuration.h"
#include "discovery/source_provider.h"
#include "discovery/source_scope.h"
#include "discovery/tcp/reconnecting_client.h"

namespace qel::reference::mdns {

/// Follows the list of one machine's discovery server. The sources go when the connection does.
class discovery_client final : public source_provider {
public:
    /// The servers in `hosts`, or in "qel.networks.ips" when that is empty. One that is named twice counts twice.
    static std::vector<server_address> servers(const config::configuration& settings, std::string_view hosts);

    /// Only the groups of the scope apply: a machine that was asked for by name is listed even when it is this one.
    discovery_client(change_listener& listener, const server_address& server, source_scope scope);

    void append_sources(source_list& sources) const override;

private:
    void on_message(std::string_view message);
    void replace_results(source_list sources);

    change_listener& listener_;
    const asio::ip::address server_;
    const source_scope scope_;
    bool warned_of_length_ = false;  // on the client's thread

    mutable std::mutex mutex_;  // guards `results_`
    source_list results_;

    reconnecting_client client_;  // last: its handlers use the other members
};

}  // namespace qel::reference::mdns
