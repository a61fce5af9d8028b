#include "discovery/local/discovery_client.h"

#include <algorithm>

#include "core/log/logger.h"
#include "core/network/endpoint.h"
#include "discovery/local/service_list.h"

namespace qel::reference::mdns {
namespace {

using namespace std::chrono_literals;

reconnect_schedule schedule() {
    return {.after_loss = 500ms, .after_failure = {500ms, 500ms, 1s, 5s, 10s}, .connect_limit = 2s};
}

/// A machine's list changes as its senders come and go, a few times a second while a studio starts. A server that
/// writes faster, or a finder that falls behind, has each list replace the one before it unread, so that a list
/// costs the finder no more than ten times a second.
constexpr std::chrono::milliseconds shortest_list_interval = 100ms;

}  // namespace

std::vector<server_address> discovery_client::servers(const config::configuration& settings, std::string_view hosts) {
    if (hosts.empty()) hosts = get_string(settings, "qel.networks.ips");
    return parse_server_list(hosts, discovery_server_port);
}

discovery_client::discovery_client(change_listener& listener, const server_address& server, source_scope scope)
    : listener_(listener),
      server_(server.address),
      scope_(std::move(scope)),
      client_(server, {.schedule = schedule(),
                       .on_message =
                           [this](std::string_view message) {
                               on_message(message);
                               return true;
                           },
                       .longest_message = longest_service_list,
                       .newest_every = shortest_list_interval,
                       .on_lost = [this] { replace_results({}); },
                       .log = config::logger::get("find"),
                       .described_as = "discovery server " + server.text()}) {}

void discovery_client::append_sources(source_list& sources) const {
    const std::scoped_lock lock(mutex_);
    sources.insert(sources.end(), results_.begin(), results_.end());
}

void discovery_client::on_message(std::string_view message) {
    // The sources have the address of their server, and receivers connect by IPv4 only.
    if (!server_.is_v4()) return;
    std::optional<source_list> sources = read_service_list(message, network::to_network_order(server_.to_v4()));
    if (!sources) return;
    if (sources->size() == most_sources_of_a_machine && !warned_of_length_)
        warned_of_length_ = true, config::logger::get("disc")->write(config::log_level::warning,
                                                                     "discovery server lists %zu sources or more; "
                                                                     "the rest are ignored",
                                                                     most_sources_of_a_machine);
    std::erase_if(*sources, [this](const source_record& source) { return !scope_.shares_group(source); });
    std::ranges::sort(*sources, source_less);
    replace_results(std::move(*sources));
}

void discovery_client::replace_results(source_list sources) {
    {
        const std::scoped_lock lock(mutex_);
        if (sources == results_) return;
        results_.swap(sources);
    }
    listener_.changed();
}

}  // namespace qel::reference::mdns
