/*
 * Sorts metadata texts by how they begin, with a separate list for each direction. Matching is
 * case-sensitive and ignores where an element's name ends.
 */
#include "wire/metadata_filters.h"

#include <algorithm>
#include <initializer_list>

namespace wire {
namespace {

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return text.starts_with(prefix); });
}

}  // namespace

bool is_internal_metadata_from_receiver(std::string_view text) {
    // Commands for a camera and a recorder are the sending host's to carry out.
    if (text.starts_with("<wov_")) return !starts_with_any(text, {"<wov_ptz", "<wov_record"});
    // Here `<qel_tally` also covers `<qel_tally_echo`, which the other direction leaves to the
    // host.
    return starts_with_any(text, {"<qel_video", "<qel_tally", "<qel_enabled_streams", "<qel_capabilities",
                                  "<qel_version", "<qel_identify", "<qel_conn", "<qel_codec"});
}

bool is_internal_metadata_from_sender(std::string_view text) {
    // Broad prefixes minus exceptions: an unlisted `<qel_` element is consumed.
    return starts_with_any(text, {"<qel_", "<wov_"}) &&
           !starts_with_any(text, {"<qel_tally_echo", "<qel_product", "<qel_format", "<qel_metadata", "<wov_record"});
}

}  // namespace wire
