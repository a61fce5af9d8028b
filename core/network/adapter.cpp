/*
 * Asks the kernel through ioctl calls which IPv4 interfaces are up, and narrows the lists that
 * result. interface_query supplies the names and then answers one request per name; read_adapter
 * joins those answers into one adapter, and enumerate_adapters collects them. list_interfaces
 * makes its own query and keeps the addresses alone. The other functions work on a list they are
 * given and do not ask the kernel again, so a changed interface shows only after a new
 * enumeration.
 */
#include "core/network/adapter.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "core/descriptor.h"
#include "core/network/endpoint.h"

namespace Processing::QEL::Plugins::Lib::network {
namespace {

/// Asks the kernel about interfaces. When its socket can't be opened there are none.
class interface_query {
public:
    /// Aliases such as eth0:1 come first; a name may occur twice.
    std::vector<std::string> names() const {
        // The requests made per name do not check the socket. An empty list here keeps the loops
        // over these names from ever reaching them without one.
        if (!socket_) return {};
        std::vector<std::string> found = configured_names();
        const std::unique_ptr<struct if_nameindex, void (*)(struct if_nameindex*)> index(::if_nameindex(),
                                                                                         ::if_freenameindex);
        // The array ends with an entry of index 0. The test of the pointer covers a failed
        // if_nameindex, which returns null; the configured names are then still returned.
        for (const auto* entry = index.get(); entry && entry->if_index != 0 && entry->if_name; ++entry)
            found.emplace_back(entry->if_name);
        return found;
    }

    std::optional<ifreq> ask(const std::string& name, unsigned long request) const {
        ifreq answer{};
        // At most IFNAMSIZ - 1 characters are copied into the zeroed structure, so the name stays
        // terminated; a longer one is cut.
        name.copy(answer.ifr_name, IFNAMSIZ - 1);
        if (::ioctl(socket_.get(), request, &answer) != 0) return std::nullopt;
        return answer;
    }

    std::optional<asio::ip::address_v4> ask_address(const std::string& name, unsigned long request) const {
        const auto answer = ask(name, request);
        if (!answer) return std::nullopt;
        sockaddr_in address{};
        // Copied out because the answer holds a generic sockaddr; reading it through a sockaddr_in
        // pointer would break the aliasing rules.
        std::memcpy(&address, &answer->ifr_addr, sizeof address);
        return from_network_order(address.sin_addr.s_addr);
    }

    std::optional<asio::ip::address_v4> address_if_up(const std::string& name) const {
        const auto flags = ask(name, SIOCGIFFLAGS);
        // The flags are asked first, since an interface that is down can still have an address.
        // One that is up without an IPv4 address fails the second request and gives nothing too.
        return flags && (flags->ifr_flags & IFF_UP) ? ask_address(name, SIOCGIFADDR) : std::nullopt;
    }

private:
    std::vector<std::string> configured_names() const {
        ifconf list{};
        // With no buffer set, this call only reports the size needed in ifc_len; the second call
        // fills the entries.
        if (::ioctl(socket_.get(), SIOCGIFCONF, &list) != 0) return {};
        std::vector<ifreq> entries(static_cast<std::size_t>(list.ifc_len) / sizeof(ifreq));
        list.ifc_req = entries.data();
        if (entries.empty() || ::ioctl(socket_.get(), SIOCGIFCONF, &list) != 0) return {};
        // The second call writes back the length it really used, which is smaller if an interface
        // went away in between.
        entries.resize(static_cast<std::size_t>(list.ifc_len) / sizeof(ifreq));

        std::vector<std::string> found;
        for (const ifreq& entry : entries) found.emplace_back(entry.ifr_name, ::strnlen(entry.ifr_name, IFNAMSIZ));
        return found;
    }

    descriptor socket_{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)};
};

// An address and a netmask are required, while the hardware address and index are optional: when
// those requests fail, the adapter keeps an empty address and index 0. The rates and kind are not
// asked for and keep their defaults.
std::optional<adapter> read_adapter(const interface_query& query, const std::string& name) {
    const auto address = query.address_if_up(name);
    if (!address || *address == asio::ip::address_v4::loopback()) return std::nullopt;
    const auto netmask = query.ask_address(name, SIOCGIFNETMASK);
    if (!netmask) return std::nullopt;

    adapter found{*address, *netmask};
    if (const auto hardware = query.ask(name, SIOCGIFHWADDR);
        hardware && hardware->ifr_hwaddr.sa_family == ARPHRD_ETHER)
        found.hardware_address.assign(hardware->ifr_hwaddr.sa_data, hardware->ifr_hwaddr.sa_data + IFHWADDRLEN);
    if (const auto index = query.ask(name, SIOCGIFINDEX))
        found.interface_index = static_cast<std::uint32_t>(index->ifr_ifindex);
    return found;
}

bool has_address(const adapter_list& adapters, const asio::ip::address& address) {
    return std::ranges::find(adapters, address, &adapter::address) != adapters.end();
}

template <class Predicate>
adapter_list filtered(adapter_list adapters, Predicate keep) {
    std::erase_if(adapters, std::not_fn(keep));
    return adapters;
}

std::uint64_t fastest_rate(const adapter& candidate) { return std::max(candidate.rate_a, candidate.rate_b); }

}  // namespace

adapter_list enumerate_adapters(bool include_loopback) {
    const interface_query query;
    adapter_list adapters;
    // An interface named in both of the query's lists is read twice, and the second reading is
    // dropped because its address is already there. An alias such as eth0:1 stays, as it has an
    // address of its own.
    for (const std::string& name : query.names())
        if (auto found = read_adapter(query, name); found && !has_address(adapters, found->address))
            adapters.push_back(std::move(*found));
    if (include_loopback) adapters.emplace_back();
    return adapters;
}

std::vector<std::uint32_t> list_interfaces(bool include_loopback) {
    std::vector<std::uint32_t> addresses;
    const auto add = [&](std::uint32_t address) {
        if (std::ranges::find(addresses, address) == addresses.end()) addresses.push_back(address);
    };
    const interface_query query;
    for (const std::string& name : query.names())
        if (const auto address = query.address_if_up(name)) add(to_network_order(*address));

    const std::uint32_t loopback = to_network_order(asio::ip::address_v4::loopback());
    if (include_loopback)
        add(loopback);
    else if (addresses.size() > 1)
        std::erase(addresses, loopback);
    return addresses;
}

adapter_list select_adapters(const adapter_list& adapters) {
    constexpr std::uint64_t rate_cap = 10'000'000'000;
    constexpr std::uint64_t greatest_rate_ratio = 11;

    adapter_list preferred = adapters;
    // Each preference filters the full list again instead of the previous result, and one that
    // would keep nothing is ignored. The earlier preferences therefore only decide which adapters
    // set the measure of speed below; the last one decides what is returned.
    const auto prefer = [&](auto keep) {
        if (adapter_list kept = filtered(adapters, keep); !kept.empty()) preferred = std::move(kept);
    };
    prefer([](const adapter& candidate) {
        // Done in floating point so that a zero rate is harmless: the quotient becomes infinite,
        // zero or not a number, and each of these fails the test.
        const double balance = static_cast<double>(candidate.rate_a) / static_cast<double>(candidate.rate_b);
        return balance > 0.25 && balance < 4.0;
    });
    prefer([](const adapter& candidate) { return candidate.kind != adapter::avoided_kind; });

    std::uint64_t fastest = 0;
    // The cap keeps one extremely fast adapter from ruling out the rest: the measure is at most
    // 10,000,000,000, so a rate of 1,000,000,000 still passes, as 11 times it is greater.
    for (const adapter& candidate : preferred) fastest = std::max(fastest, std::min(fastest_rate(candidate), rate_cap));
    prefer([&](const adapter& candidate) { return greatest_rate_ratio * fastest_rate(candidate) >= fastest; });
    return preferred;
}

adapter_list adapters_in_subnets(const adapter_list& adapters, const subnet_list& subnets) {
    return filtered(adapters, [&](const adapter& candidate) {
        return std::ranges::any_of(subnets,
                                   [&](const subnet& range) { return subnet_contains(range, candidate.address); });
    });
}

bool adapters_contain(const asio::ip::address& address, const adapter_list& adapters) {
    return std::ranges::any_of(adapters, [&](const adapter& candidate) {
        return candidate.address.is_unspecified() || candidate.address == address;
    });
}

bool adapters_have_duplicate(const adapter_list& adapters) {
    // Searches only the adapters before this one; getting the end of that range back means no
    // match. Empty hardware addresses compare equal, so two adapters without one are reported as
    // duplicates.
    for (auto later = adapters.begin(); later != adapters.end(); ++later)
        if (!later->address.is_loopback() &&
            std::ranges::find(adapters.begin(), later, later->hardware_address, &adapter::hardware_address) != later)
            return true;
    return false;
}

bool is_local_address(const asio::ip::address& address, const adapter_list& adapters) {
    return address.is_loopback() || has_address(adapters, address);
}

bool is_local_ipv4_address(std::uint32_t address_in_network_order, const adapter_list& adapters) {
    return is_local_address(from_network_order(address_in_network_order), adapters);
}

}  // namespace Processing::QEL::Plugins::Lib::network
