/*
 * Keeps a sender whose connection metadata names the source that its receivers should go to. Each
 * change edits one list of texts under the mutex and hands the whole list to the server, with the
 * index of the new text or, after a clearing, with none. The constructor sets an element without a
 * target before it sends its one black frame.
 */
#include "send/context/routing.h"

#include "core/fourcc.h"
#include "core/text/strings.h"
#include "core/text/xml_builder.h"

namespace {

std::string routing_element(const QELlib_source_t* target) {
    lib::xml_builder document;
    auto element = document.add("qel_routing");
    // Without a target the element goes out with no attributes, which stands for a route to
    // nothing.
    if (target) {
        element.set("name", strings::view_of(target->name)).set("ip", strings::view_of(target->url));
        element.set("version", "embedded_v4");
    }
    return document.print(lib::xml_layout::compact);
}

}  // namespace

QELlib_routing_instance_type::QELlib_routing_instance_type(const QELlib_routing_create_t& settings,
                                                           const config::configuration& configured)
    : sender_({settings.name, settings.groups, true, true}, configured, true) {
    change(nullptr);
    send_black_frame();
}

void QELlib_routing_instance_type::change(const QELlib_source_t* target) {
    const std::scoped_lock lock(mutex_);
    texts_.front() = routing_element(target);
    sender_.server().set_connection_metadata(texts_, 0);
}

void QELlib_routing_instance_type::add_connection_metadata(const char* text) {
    const std::scoped_lock lock(mutex_);
    texts_.emplace_back(text);
    sender_.server().set_connection_metadata(texts_, texts_.size() - 1);
}

void QELlib_routing_instance_type::clear_connection_metadata() {
    const std::scoped_lock lock(mutex_);
    // The first text is the routing element, so clearing the host's texts leaves the route as it
    // was.
    texts_.resize(1);
    sender_.server().set_connection_metadata(texts_, std::nullopt);
}

// The server keeps it as its latest frame, so a receiver that is routed nowhere shows black.
void QELlib_routing_instance_type::send_black_frame() {
    constexpr int width = 16, height = 9;
    constexpr std::uint32_t black_pair = 0x10801080;
    // Two pixels share an entry, so a row takes 8 and the frame 8 * 9 = 72.
    std::array<std::uint32_t, width / 2 * height> pairs;
    pairs.fill(black_pair);

    QELlib_video_frame_v2_t frame{};
    frame.width = width;
    frame.height = height;
    frame.fourcc = fourcc::UYVY;
    frame.format_type = QELlib_frame_format_type_progressive;
    frame.timecode = QELlib_send_timecode_synthesize;
    frame.data = reinterpret_cast<std::uint8_t*>(pairs.data());
    // Sent synchronously, since `pairs` lives only until this function returns.
    sender_.send_video(&frame, nullptr, false);
}
