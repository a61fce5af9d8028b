#include "discovery/plugins/plugin_detection.h"

#include <sys/auxv.h>

#include "core/api_guard.h"
#include "core/log/trace.h"
#include "core/singleton.h"
#include "core/text/strings.h"

namespace Processing::QEL::plugins {

std::shared_ptr<plugin_detection> plugin_detection::p_get() {
    return lib::weak_singleton<plugin_detection>::get_or_make(
        [] { return std::make_unique<plugin_detection>(read_plugin_file(plugin_homes(::getauxval(AT_SECURE) != 0))); });
}

plugin_detection::~plugin_detection() {
    plugins_.stop_listening();
    if (sources_.has_listeners()) lib::trace("ERROR", "Host application did nore remove all of it's find instances.");
}

recv_interface* plugin_detection::get_recv_interface() {
    plugins_.fetch_recv_interfaces();
    return &receivers_;
}

send_interface* plugin_detection::get_send_interface() {
    plugins_.fetch_send_interfaces();
    return &senders_;
}

find_interface* plugin_detection::get_find_interface() {
    plugins_.fetch_find_interfaces(sources_);
    return &sources_;
}

std::int32_t plugin_detection::add_plugin(const char* name, std::shared_ptr<QEL_plugin_interface_v2> plugin) {
    const std::int32_t validity = name && plugin ? plugin->is_valid() : 0;
    return validity && lib::guarded([&] { return plugins_.add(name, std::move(plugin)); }) ? validity : 0;
}

std::uintptr_t plugin_detection::query_plugin(const char* name, std::uintptr_t request) {
    std::uintptr_t answer = 0;
    plugins_.any_of([&](const plugin_record& plugin) {
        if (!name || strings::equal_ignoring_case(plugin.name, name)) answer = plugin.object->query_all(request);
        return answer != 0;
    });
    return answer;
}

}  // namespace Processing::QEL::plugins
