#include "discovery/plugins/recv_aggregate.h"

#include "core/api_guard.h"

namespace Processing::QEL::plugins {

recv_aggregate::~recv_aggregate() {
    for (const auto& [instance, owner] : owners_) owner->destroy(instance);
}

std::int32_t recv_aggregate::create(recv_instance** instance, const plugin_recv_settings* settings) {
    if (!instance) return false;
    *instance = nullptr;
    if (!settings || !settings->callbacks) return false;

    recv_interface* owner = nullptr;
    const bool created = plugins_.any_of([&](const plugin_record& plugin) {
        owner = plugin.recv;
        if (owner && owner->create(instance, settings) && *instance) return true;
        *instance = nullptr;
        return false;
    });
    if (!created) return false;
    if (remember(*instance, owner)) return true;

    // Its destruction could not be told from that of the instance that has the same handle.
    owner->destroy(*instance);
    *instance = nullptr;
    return false;
}

void recv_aggregate::destroy(recv_instance* instance) {
    std::unique_lock lock(mutex_);
    const auto known = owners_.extract(instance);
    lock.unlock();
    if (known) known.mapped()->destroy(instance);
}

bool recv_aggregate::remember(recv_instance* instance, recv_interface* owner) {
    const std::scoped_lock lock(mutex_);
    return lib::guarded([&] { return owners_.try_emplace(instance, owner).second; });
}

}  // namespace Processing::QEL::plugins
