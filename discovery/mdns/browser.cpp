#include "discovery/mdns/browser.h"

#include <avahi-common/domain.h>

#include <array>
#include <utility>

#include "core/api_guard.h"
#include "discovery/mdns/txt_record.h"

namespace qel::reference::mdns {

std::string browser::service_id::full_name() const {
    std::array<char, AVAHI_DOMAIN_NAME_MAX> joined{};
    avahi_service_name_join(joined.data(), joined.size(), name, type, domain);
    return joined.data();
}

void browser::append_sources(source_list& sources) const {
    const std::scoped_lock lock(mutex_);
    for (const auto& [full_name, source] : listed_) sources.push_back(source);
}

bool browser::on_running(AvahiClient* client) {
    if (!browser_)
        browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, qel_service_type.data(),
                                             nullptr, AvahiLookupFlags{}, browse_callback, this);
    return browser_ != nullptr;
}

void browser::on_registering() {
    if (browser_) avahi_service_browser_free(std::exchange(browser_, nullptr));
}

void browser::on_client_lost() {
    browser_ = nullptr;
    if (entries_.empty()) return;
    entries_.clear();
    {
        const std::scoped_lock lock(mutex_);
        listed_.clear();
    }
    finder_.changed();
}

void browser::browse_callback(AvahiServiceBrowser* source, AvahiIfIndex interface, AvahiProtocol,
                              AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                              AvahiLookupResultFlags, void* self) {
    lib::guarded([&] {
        browser& owner = *static_cast<browser*>(self);
        AvahiClient* const client = avahi_service_browser_get_client(source);
        if (event == AVAHI_BROWSER_NEW) owner.on_new(client, {name, type, domain}, interface);
        if (event == AVAHI_BROWSER_REMOVE) owner.on_remove(client, {name, type, domain}, interface);
    });
}

void browser::resolve_callback(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                               const char* name, const char* type, const char* domain, const char*,
                               const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                               AvahiLookupResultFlags, void* self) {
    if (event != AVAHI_RESOLVER_FOUND || !address || address->proto != AVAHI_PROTO_INET) return;
    lib::guarded([&] {
        static_cast<browser*>(self)->on_resolved({name, type, domain}, address->data.ipv4.address, port, txt);
    });
}

void browser::on_new(AvahiClient* client, const service_id& service, AvahiIfIndex interface) {
    service_entry& entry = entries_[service.full_name()];
    entry.interfaces.insert(interface);
    if (!entry.resolver) resolve(client, service, entry);
}

void browser::on_remove(AvahiClient* client, const service_id& service, AvahiIfIndex interface) {
    const std::string full_name = service.full_name();
    const auto found = entries_.find(full_name);
    if (found == entries_.end()) return;

    service_entry& entry = found->second;
    entry.interfaces.erase(interface);
    if (entry.resolver && entry.resolved_on == interface)
        avahi_service_resolver_free(std::exchange(entry.resolver, nullptr));
    if (entry.resolver) return;

    // The source stays listed until its address on a remaining interface is known.
    if (entry.interfaces.empty())
        entries_.erase(found);
    else if (resolve(client, service, entry))
        return;
    unlist(full_name);
}

bool browser::resolve(AvahiClient* client, const service_id& service, service_entry& entry) {
    entry.resolved_on = *entry.interfaces.begin();
    entry.resolver =
        avahi_service_resolver_new(client, entry.resolved_on, AVAHI_PROTO_INET, service.name, service.type,
                                   service.domain, AVAHI_PROTO_INET, AvahiLookupFlags{}, resolve_callback, this);
    return entry.resolver != nullptr;
}

void browser::on_resolved(const service_id& service, std::uint32_t address, std::uint16_t port,
                          const AvahiStringList* txt) {
    source_record source{.name = service.name, .service_type = service.type, .service_name = service.full_name()};
    if (!entries_.contains(source.service_name)) return;

    std::vector<std::string_view> items;
    for (; txt; txt = txt->next) items.emplace_back(reinterpret_cast<const char*>(txt->text), txt->size);
    read_txt_items(items, source);
    source.set_endpoint(address, port);

    if (scope_.includes(source))
        list(source);
    else
        unlist(source.service_name);
}

void browser::list(const source_record& source) {
    {
        const std::scoped_lock lock(mutex_);
        listed_.insert_or_assign(source.service_name, source);
    }
    finder_.changed();
}

void browser::unlist(const std::string& full_name) {
    {
        const std::scoped_lock lock(mutex_);
        if (listed_.erase(full_name) == 0) return;
    }
    finder_.changed();
}

}  // namespace qel::reference::mdns
