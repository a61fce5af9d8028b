#include "recv/control_texts.h"

#include "core/text/xml_builder.h"
#include "wire/message_header.h"

namespace qel::reference::recv {
namespace {

std::string element_text(std::string_view name, const attribute_list& attributes, const attribute_list& more = {}) {
    lib::xml_builder document;
    lib::xml_builder::element element = document.add(name);
    for (const attribute_list* list : {&attributes, &more})
        for (const auto& [attribute, value] : *list) element.set(attribute, value);
    return document.print(lib::xml_layout::compact);
}

const char* truth(bool value) { return value ? "true" : "false"; }

attribute_list message_versions() {
    const auto version = [](wire::message_type type) { return std::to_string(wire::current_version(type)); };
    return {{"text", version(wire::message_type::metadata)},
            {"video", version(wire::message_type::video)},
            {"audio", version(wire::message_type::audio)}};
}

}  // namespace

std::string native_version_text() {
    return element_text("qel_version", message_versions(), {{"sdk", "6.1.1"}, {"platform", "LINUX"}});
}

std::string plugin_version_text() { return element_text("qel_version", message_versions()); }

std::string identify_text(std::string_view name) { return element_text("qel_identify", {{"name", std::string(name)}}); }

std::string quality_text(bool low, std::uint64_t timestamp) {
    return element_text("qel_video",
                        {{"quality", low ? "low" : "high"}, {"quality_timestamp", std::to_string(timestamp)}});
}

std::string streams_text(stream_request request, const attribute_list& offers) {
    return element_text(
        "qel_enabled_streams",
        {{"video", truth(request.video)}, {"audio", truth(request.audio)}, {"text", truth(request.text)}}, offers);
}

std::string tally_text(QELlib_tally_t tally) {
    return element_text("qel_tally",
                        {{"on_program", truth(tally.on_program)}, {"on_preview", truth(tally.on_preview)}});
}

bool is_reserved_request(std::string_view text) {
    return text.starts_with("<qel_video ") || text.starts_with("<qel_enabled_streams ");
}

}  // namespace qel::reference::recv
