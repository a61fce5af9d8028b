/*
 * Serves a host's find handle: it waits on a finder, then copies the finder's sources into arrays
 * of plain C structs. The structs point into `snapshot_`, which owns the texts and is shared by
 * both array versions, so listing in one version also ends the validity of the other's pointers.
 */
#include "discovery/find_instance.h"

#include <regex>

#include "core/text/strings.h"

namespace qel::reference::mdns {
namespace {

/// Matching recurses for each character, and peers choose the names. No sender's is longer than 253 bytes.
constexpr std::size_t longest_filtered_name = 1024;

finder_options options_for(const QELlib_find_create_v2_t& create) {
    return {.filter_by_group = true,
            .groups = std::string(strings::view_of(create.groups)),
            .extra_addresses = std::string(strings::view_of(create.extra_addresses)),
            .list_local = create.include_local_sources,
            .plugin_sources = true,
            .applications = true};
}

// An empty function means that all names pass, which is the result for an empty pattern and also
// for one that is not a valid expression. Otherwise the whole name must match: "Cam" does not let
// "Cam 1" through, but "Cam.*" does.
std::function<bool(const std::string&)> make_name_filter(const std::string& pattern) {
    if (pattern.empty()) return {};
    try {
        return [expression = std::regex(pattern)](const std::string& name) {
            return name.size() <= longest_filtered_name && std::regex_match(name, expression);
        };
    } catch (const std::regex_error&) {
        return {};
    }
}

}  // namespace

find_instance::find_instance(const config::configuration& settings, const QELlib_find_create_v2_t& create)
    : finder_(settings, options_for(create)),
      name_filter_(make_name_filter(get_string(settings, "qel.sourcefilter.regex"))) {}

bool find_instance::wait_for_sources(std::uint32_t timeout_ms) {
    return finder_.wait_changed(timeout_ms == QELlib_timeout_infinite ? finder::forever : timeout_ms);
}

template <class Source>
const std::vector<Source>& find_instance::list_into(std::vector<Source>& array) {
    // Stored in the member before any pointer is taken, since a local list would take the texts
    // with it on return.
    snapshot_ = finder_.get_sources();
    array.clear();
    for (const source_record& record : snapshot_) {
        if (name_filter_ && !name_filter_(record.name)) continue;
        Source& source = array.emplace_back();
        source.name = record.name.c_str();
        source.url = record.url_for_host().c_str();
        // Compiled only for the struct version that has this field.
        if constexpr (requires { source.metadata; }) source.metadata = record.metadata.c_str();
    }
    // Value-initialised, so its pointers are null: this marks the end for a host that gets no
    // count.
    array.emplace_back();
    return array;
}

const std::vector<QELlib_source_t>& find_instance::current_sources() { return list_into(array_); }

const std::vector<QELlib_source_v2_t>& find_instance::current_sources_v2() { return list_into(array_v2_); }

}  // namespace qel::reference::mdns
