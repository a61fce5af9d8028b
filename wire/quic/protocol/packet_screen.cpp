#include "wire/quic/protocol/packet_screen.h"

#include <algorithm>

#include "wire/quic/protocol/field_reader.h"

namespace wov_quic::details {
namespace {

/// RFC 9000, section 19.
enum frame_type : std::uint8_t {
    padding,
    ping,
    ack,
    ack_with_ecn,
    reset_stream,
    stop_sending,
    crypto,
    new_token,
    stream,  // to 0x0f, with the flags below
    max_data = 0x10,
    max_stream_data,
    max_bidirectional_streams,
    max_unidirectional_streams,
    data_blocked,
    stream_data_blocked,
    bidirectional_streams_blocked,
    unidirectional_streams_blocked,
    new_connection_id,
    retire_connection_id,
    path_challenge,
    path_response,
    transport_close,
    application_close,
    handshake_done,
};

constexpr std::uint8_t stream_has_length = 0x02, stream_has_offset = 0x04, stream_flags = 0x07;
constexpr std::size_t path_data_size = 8, reset_token_size = 16;

/// A peer gives out a few ids at a time; past this many the oldest are taken as known.
constexpr std::size_t most_ids_known = 64;

void skip_numbers(field_reader& fields, std::uint64_t count) {
    for (; count > 0 && !fields.failed(); --count) fields.variable_length();
}

void skip_numbers_and_data(field_reader& fields, std::uint64_t count) {
    skip_numbers(fields, count);
    fields.take(fields.variable_length());
}

/// Moves past the rest of a frame. False when its type is unknown or it is cut short.
bool skip_frame(std::uint8_t type, field_reader& fields) {
    switch ((type & ~stream_flags) == stream ? stream : frame_type{type}) {
        case padding:
        case ping:
        case handshake_done: break;
        case ack:
        case ack_with_ecn:
            skip_numbers(fields, 2);
            skip_numbers(fields, 1 + 2 * fields.variable_length() + (type == ack_with_ecn ? 3 : 0));
            break;
        case stream:
            skip_numbers(fields, type & stream_has_offset ? 2 : 1);
            fields.take(type & stream_has_length ? fields.variable_length() : fields.remaining());
            break;
        case max_data:
        case max_bidirectional_streams:
        case max_unidirectional_streams:
        case data_blocked:
        case bidirectional_streams_blocked:
        case unidirectional_streams_blocked:
        case retire_connection_id: skip_numbers(fields, 1); break;
        case stop_sending:
        case max_stream_data:
        case stream_data_blocked: skip_numbers(fields, 2); break;
        case reset_stream: skip_numbers(fields, 3); break;
        case new_token: skip_numbers_and_data(fields, 0); break;
        case crypto:
        case application_close: skip_numbers_and_data(fields, 1); break;
        case transport_close: skip_numbers_and_data(fields, 2); break;
        case path_challenge:
        case path_response: fields.take(path_data_size); break;
        case new_connection_id:
            skip_numbers(fields, 2);
            fields.sized(1);
            fields.take(reset_token_size);
            break;
        default: return false;
    }
    return !fields.failed();
}

}  // namespace

bool packet_screen::admit(std::uint64_t number, std::size_t number_width, std::span<std::uint8_t> payload) {
    // ngtcp2 aborts on a gap of -1 when it acknowledges the packet just below a largest one that it has forgotten.
    if (number + 1 == largest_acknowledged_ || is_misread(number, number_width)) return false;

    for (field_reader fields(payload); !fields.at_end();) {
        const auto start = payload.end() - static_cast<std::ptrdiff_t>(fields.remaining());
        const field_reader frame = fields;
        const std::uint8_t type = fields.take(1).front();
        // Without a tag, nothing else keeps a truncated datagram from ending its connection.
        if (!skip_frame(type, fields)) return false;

        if (type == new_connection_id && !admit_new_id(frame)) {
            std::fill(start, payload.end() - static_cast<std::ptrdiff_t>(fields.remaining()), padding);
            *start = ping;
        }
    }
    note_received(number);
    return true;
}

// A peer may write as little as one byte of the number while its packets are acknowledged promptly. One that is
// overtaken by more than half that window then reads as a future packet. Real encryption would reject it, since the
// number is part of the nonce; here ngtcp2 would acknowledge a packet that the peer has not sent yet, which the peer
// takes for a protocol violation, or one that it has sent, whose loss the peer then never sees. Dropped, the packet is
// an ordinary loss. A number beyond a quarter of its window is taken for a misread; so is a one-byte number that skips
// some while the packet of the window before, which it would then be, never came.
bool packet_screen::is_misread(std::uint64_t number, std::size_t number_width) const {
    constexpr std::size_t widest = 4;
    if (number_width == 0 || number_width > widest || !largest_received_ || number <= *largest_received_) return false;
    const std::uint64_t window = std::uint64_t{1} << 8 * number_width;
    const std::uint64_t ahead = number - *largest_received_;
    if (ahead > window / 4) return true;
    return number_width == 1 && ahead > 1 && number >= window && !was_received(number - window);
}

void packet_screen::note_received(std::uint64_t number) {
    const std::size_t span = recently_received_.size();
    if (!largest_received_ || number >= *largest_received_ + span) {
        recently_received_.reset();
    } else {
        for (std::uint64_t skipped = *largest_received_ + 1; skipped < number; ++skipped)
            recently_received_.reset(skipped % span);
    }
    if (!largest_received_ || number > *largest_received_) largest_received_ = number;
    if (*largest_received_ - number < span) recently_received_.set(number % span);
}

bool packet_screen::was_received(std::uint64_t number) const {
    const std::size_t span = recently_received_.size();
    return *largest_received_ - number < span && recently_received_.test(number % span);
}

bool packet_screen::admit_new_id(field_reader new_id) {
    // ngtcp2 retires at once an id that comes below Retire Prior To, even one that it has retired already, and ends
    // the connection as a protocol violation when it would retire one twice. That happens whenever the peer repeats a
    // frame whose id has been retired since, as it may.
    new_id.take(1);
    const std::uint64_t sequence = new_id.variable_length();
    const std::uint64_t retire_prior_to = new_id.variable_length();
    if (sequence < std::max(retire_prior_to_, retire_prior_to) && knows_id(sequence)) return false;

    retire_prior_to_ = std::max(retire_prior_to_, retire_prior_to);
    if (!knows_id(sequence)) ids_known_.insert(sequence);
    while (ids_known_.size() > most_ids_known) ids_known_below_ = ids_known_.extract(ids_known_.begin()).value() + 1;
    return true;
}

bool packet_screen::knows_id(std::uint64_t sequence) const {
    return sequence < ids_known_below_ || ids_known_.contains(sequence);
}

void packet_screen::note_sent(byte_view payload) {
    for (field_reader fields(payload); !fields.at_end();) {
        const std::uint8_t type = fields.take(1).front();
        if (type == ack || type == ack_with_ecn) largest_acknowledged_ = field_reader(fields).variable_length();
        if (!skip_frame(type, fields)) return;
    }
}

}  // namespace wov_quic::details
