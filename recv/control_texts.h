#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QELlib.h"

// The elements by which a receiver tells its source who it is and what it wants.
namespace qel::reference::recv {

struct stream_request {
    bool video = false;
    bool audio = false;
    bool text = false;

    bool operator==(const stream_request&) const = default;
};

using attribute_list = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view keyframe_request_text = R"(<qel_video request_keyframe="true"/>)";

std::string native_version_text();
std::string plugin_version_text();
std::string identify_text(std::string_view name);
std::string quality_text(bool low, std::uint64_t timestamp);
std::string streams_text(stream_request request, const attribute_list& offers = {});
std::string tally_text(QELlib_tally_t tally);

/// Whether it is one of the requests that only the library may make.
bool is_reserved_request(std::string_view text);

}  // namespace qel::reference::recv
