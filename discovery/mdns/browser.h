#pragma once

#include <avahi-client/lookup.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "discovery/mdns/avahi_link.h"
#include "discovery/source_provider.h"
#include "discovery/source_scope.h"

namespace qel::reference::mdns {

/// The sources that are announced by mDNS. One that is announced on several interfaces is listed once.
class browser final : public source_provider, avahi_link::listener {
public:
    browser(change_listener& finder, source_scope scope) : finder_(finder), scope_(std::move(scope)) {}
    ~browser() override { link_.stop(); }

    void append_sources(source_list& sources) const override;

private:
    /// A service as avahi's events name it.
    struct service_id {
        const char* name;
        const char* type;
        const char* domain;

        std::string full_name() const;
    };

    /// A service that is announced, whether it is listed or not.
    struct service_entry {
        std::set<AvahiIfIndex> interfaces;
        AvahiIfIndex resolved_on = AVAHI_IF_UNSPEC;
        AvahiServiceResolver* resolver = nullptr;  // kept, so that it reports later changes
    };

    bool on_running(AvahiClient* client) override;
    void on_registering() override;
    void on_client_lost() override;

    static void browse_callback(AvahiServiceBrowser* source, AvahiIfIndex interface, AvahiProtocol,
                                AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                                AvahiLookupResultFlags, void* self);
    static void resolve_callback(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                                 const char* name, const char* type, const char* domain, const char* host,
                                 const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                                 AvahiLookupResultFlags, void* self);

    void on_new(AvahiClient* client, const service_id& service, AvahiIfIndex interface);
    void on_remove(AvahiClient* client, const service_id& service, AvahiIfIndex interface);
    void on_resolved(const service_id& service, std::uint32_t address, std::uint16_t port, const AvahiStringList* txt);
    bool resolve(AvahiClient* client, const service_id& service, service_entry& entry);

    void list(const source_record& source);
    void unlist(const std::string& full_name);

    change_listener& finder_;
    const source_scope scope_;

    // These two belong to the poll thread. Both maps go by the service's full name.
    AvahiServiceBrowser* browser_ = nullptr;
    std::map<std::string, service_entry> entries_;

    mutable std::mutex mutex_;  // guards `listed_`
    std::map<std::string, source_record> listed_;

    avahi_link link_{*this};  // last: it calls back while it is made
};

}  // namespace qel::reference::mdns
