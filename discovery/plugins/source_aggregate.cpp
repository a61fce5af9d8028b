#include "discovery/plugins/source_aggregate.h"

#include <optional>

#include "core/text/base64.h"
#include "core/text/strings.h"
#include "core/url/parser.h"

namespace Processing::QEL::plugins {
namespace {

/// Begins an address in the plug-in file that holds the real URL in base64.
constexpr std::string_view encoded_prefix = "xpo-bk-klqxml-g9://";
constexpr std::string_view encoded_scheme = encoded_prefix.substr(0, encoded_prefix.find(':'));

using origin = std::pair<std::string, std::string>;

std::optional<origin> origin_of(std::string text) {
    const lib::URL::parser url(std::move(text));
    if (url.scheme().empty()) return std::nullopt;
    return origin(strings::to_lower(url.scheme()), strings::to_lower(url.host()));
}

std::optional<origin> origin_of_file_source(std::string_view address) {
    const std::optional<origin> written = origin_of(std::string(address));
    if (!written || written->first != encoded_scheme) return written;
    address.remove_prefix(std::min(encoded_prefix.size(), address.size()));
    const std::vector<std::uint8_t> decoded = lib::base64_decode(address);
    return origin_of({decoded.begin(), std::ranges::find(decoded, 0)});
}

}  // namespace

source_aggregate::source_aggregate(const plugin_list& loaded, std::vector<plugin_source> file_sources)
    : plugins_(loaded), file_sources_(std::move(file_sources)) {
    for (const plugin_source& source : file_sources_)
        if (const auto known = origin_of_file_source(source.url)) file_origins_.insert(*known);
}

const plugin_source_pair* source_aggregate::get_sources(std::uint32_t* count) {
    std::unique_lock lock(mutex_);
    try {
        if (is_stale_.exchange(false)) rebuild();
    } catch (...) {
        is_stale_ = true;  // the old list serves until the next call
    }
    if (count) *count = static_cast<std::uint32_t>(array_.size());
    if (array_.empty()) return nullptr;
    lock.release();
    return array_.data();
}

void source_aggregate::changed() {
    is_stale_ = true;
    listeners_.changed();
}

void source_aggregate::rebuild() {
    std::vector<plugin_source> sources;
    plugins_.for_each([&](const plugin_record& plugin) {
        if (!plugin.find) return;
        for (plugin_source& source : copy_sources(*plugin.find))
            if (const auto from = origin_of(source.url); !from || !file_origins_.contains(*from))
                sources.push_back(std::move(source));
    });
    sources.insert(sources.end(), file_sources_.begin(), file_sources_.end());

    std::vector<plugin_source_pair> array;
    for (const plugin_source& source : sources) array.push_back({source.name.c_str(), source.url.c_str()});
    sources_.swap(sources);
    array_.swap(array);
}

}  // namespace Processing::QEL::plugins
