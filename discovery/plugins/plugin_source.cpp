#include "discovery/plugins/plugin_source.h"

#include <span>

namespace Processing::QEL::plugins {

std::vector<plugin_source> copy_sources(QEL_plugin_interface_v2::find_interface& provider) {
    std::uint32_t count = 0;
    const auto release = [&](const plugin_source_pair*) { provider.release_sources(); };
    const std::unique_ptr<const plugin_source_pair, decltype(release)> array(provider.get_sources(&count), release);
    if (!array) return {};

    std::vector<plugin_source> sources;
    for (const auto& [name, url] : std::span(array.get(), count))
        if (name && url) sources.push_back({name, url});
    return sources;
}

}  // namespace Processing::QEL::plugins
