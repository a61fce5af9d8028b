#pragma once

#include <string_view>

#include "core/text/xml.h"
#include "send/connection/stream_state.h"

// The elements by which a receiver steers its connection: qel_version, qel_enabled_streams, qel_video and qel_tally.
namespace qel::reference::send {

/// The transports that a sender offers beside the control connection.
struct offered_transports {
    bool multicast = false;
    bool quic = false;
    bool multi_tcp = false;
    bool unicast = false;
};

/// What the connection has to do after a control element has changed its state.
struct control_actions {
    bool relay = false;  // it was no control element
    bool video_switched = false;
    bool audio_switched = false;
    bool quality_changed = false;  // also set when video is switched on
    bool keyframe_requested = false;
    bool tally_changed = false;
};

/// Whether a sender reads the message that follows this header. If not, it ends the connection.
bool is_acceptable_control_header(const wire::message_header& header);

/// A text from a receiver. Parsing is apart from applying so that it needs no lock.
///
/// Only the first element counts, so only that is parsed; the rest of a text that goes on to the host must be
/// well-formed too.
class control_metadata {
public:
    explicit control_metadata(std::string_view text);

    /// Whether it begins with a well-formed element, as every text of a receiver does.
    bool has_element() const { return first_element_.root() != nullptr; }

    /// Whether it is one of the elements that steer the connection. A receiver's first such element ends its greeting:
    /// any other text could come from anyone.
    bool steers() const { return steers_; }

    /// A text without a well-formed element changes nothing and is not relayed.
    control_actions apply(stream_state& state, const offered_transports& offered) const;

private:
    lib::xml_document first_element_;
    bool steers_ = false;
    bool relayable_ = false;
};

}  // namespace qel::reference::send
