/*
 * Takes video messages to the host's sink, either copied as they came or decoded into the host's
 * buffers. decode() chooses the way, and a decoded picture goes through pending_, which describes
 * the next one that the decoder has ready. Each fetch takes that picture and puts its successor in
 * pending_, so hand_on_pending() loops until the size there is empty. Two single fields are woven
 * into one frame, the first waiting in held_field_. Whatever replaces or ends the decoder drains
 * it first, so that its pictures keep their place.
 */
#include "recv/input/video_path.h"

#include <limits>

#include "codecs/picture_limit.h"
#include "core/text/strings.h"
#include "recv/frames/frame_formats.h"
#include "recv/input/field_smoothing.h"

namespace qel::reference::recv {
namespace {

bool has_alpha(std::uint32_t code) {
    using namespace fourcc;
    return is_one_of(code, {VRQ3, VRQ7, A264, AEVC});
}

codecs::video_frame_descriptor describe(const wire::video_info& info, wire::byte_range payload) {
    return {.data_size = static_cast<std::uint32_t>(payload.size()),
            .fourcc = info.fourcc,
            .width = info.width,
            .height = info.height,
            .has_alpha = has_alpha(info.fourcc),
            .frame_rate_n = info.frame_rate_num,
            .frame_rate_d = info.frame_rate_den,
            .aspect_ratio = info.aspect_ratio,
            .frame_format = static_cast<std::int32_t>(info.format),
            .timecode = info.timecode,
            .timestamp = info.timestamp ? *info.timestamp : lib::timestamp_100ns(),
            .stream_index = static_cast<std::uint32_t>(info.quality),
            .info_value = info.quality_timestamp};
}

/// Whether a picture of this format, with both fields when it holds one, is one that a receiver decodes. A larger one
/// is refused before it is decoded: a few bytes of a frame that skips every block can describe a huge one.
bool is_within_largest_picture(video_record format, bool is_one_field) {
    // A single field counts as the frame that it will be part of: 1920 by 540 is checked as 1920
    // by 1080.
    const std::int64_t rows = std::int64_t{format.height} * (is_one_field ? 2 : 1);
    if (std::int64_t{format.width} * rows > Processing::QEL::Codecs::largest_picture_pixels) return false;
    format.height = static_cast<std::int32_t>(rows);
    return video_allocator::buffer_size(format).has_value();
}

bool completes(const video_record& field, const video_record& frame) {
    return frame.width == field.width && frame.height / 2 == field.height && frame.fourcc == field.fourcc &&
           frame.frame_rate_num == field.frame_rate_num && frame.frame_rate_den == field.frame_rate_den &&
           frame.aspect_ratio == field.aspect_ratio;
}

}  // namespace

bool recv_video_path::decode(const wire::stream_message& message) {
    const std::optional<wire::video_info> info = wire::video_info::read(message);
    if (!info) return true;
    descriptor frame = describe(*info, message.payload());
    // This comes before the choice of path, so the stream's state also follows frames that are
    // passed through.
    if (!stream_.accept(frame, message.payload())) {
        give_up();
        return false;
    }
    if (frame.width <= 0 || frame.height <= 0) {
        give_up();
        return true;
    }

    if (options_.passes_video(frame.fourcc)) {
        // Pictures that the decoder still holds are older than this frame and must reach the sink
        // before it.
        let_decoder_go();
        pass_through(frame, *info, message.payload());
    } else if (!options_.never_decodes()) {
        // The descriptor holds only a pointer, so the text lives in a member and not in `info`,
        // which ends with this call.
        metadata_ = info->metadata;
        if (!metadata_.empty()) frame.metadata = metadata_.c_str();
        decode_pictures(frame, message.payload());
    } else {
        give_up();  // the host takes compressed frames only, and none of this code
    }
    return true;
}

void recv_video_path::set_decoder_options(decoder_options wanted) {
    const std::scoped_lock lock(wanted_mutex_);
    wanted_ = std::move(wanted);
}

// What the stream made the decoder and the scratch picture hold goes back, so that a peer that has left costs nothing.
void recv_video_path::end_stream() {
    // The drain comes first, as it may bring the second field that completes the held one.
    let_decoder_go();
    held_field_ = {};
    first_field_given_up_ = false;
    scratch_.reset();
    scratch_size_ = 0;
}

void recv_video_path::pass_through(const descriptor& frame, const wire::video_info& info, wire::byte_range payload) {
    video_frame copy(allocator_, compressed_record_of(frame, static_cast<std::int32_t>(payload.size())),
                     info.timestamp ? std::optional(info.metadata) : std::nullopt);
    if (!copy) return give_up();
    std::ranges::copy(payload, copy->data);
    hand_on(std::move(copy));
}

void recv_video_path::decode_pictures(const descriptor& frame, wire::byte_range payload) {
    video_record claimed = record_of(frame);
    claimed.fourcc = frame.has_alpha ? options_.layout_alpha : options_.layout_no_alpha;
    // Checked with the size that the message claims, before a decoder is made for it.
    if (!is_within_largest_picture(claimed, !options_.fields_as_sent && is_single_field(frame))) return refuse(claimed);

    update_decoder();
    // Set only after update_decoder(), which may drain the old decoder: host_layout() must then
    // still see the old stream's code.
    stream_code_ = frame.fourcc;
    if (decoder_->submit(pending_, frame, payload))
        hand_on_pending();
    else
        give_up();
}

void recv_video_path::hand_on_pending() {
    while (pending_.width > 0 && pending_.height > 0) {
        video_record format = record_of(pending_);
        format.fourcc = host_layout();
        const bool is_one_field = !options_.fields_as_sent && is_single_field(pending_);
        // The decoder reports its own size, which need not be the one that the message claimed, so
        // it is checked again before a buffer is made.
        if (!is_within_largest_picture(format, is_one_field)) {
            refuse(format);
            return decoder_.reset();
        }

        if (!is_one_field)
            fetch_whole(format);
        else if (pending_.frame_format == codecs::frame_formats::field_0)
            fetch_first_field(format);
        else
            fetch_second_field(format);
    }
}

void recv_video_path::refuse(const video_record& format) {
    give_up();
    if (refuse_) refuse_(format);
}

void recv_video_path::give_up() const {
    if (dropped_) ++*dropped_;
}

// A first field whose second never came is given up with its frame.
void recv_video_path::let_held_field_go() {
    if (std::exchange(held_field_, {})) give_up();
}

void recv_video_path::update_decoder() {
    std::unique_lock lock(wanted_mutex_);
    if (decoder_ && decoder_->options() == wanted_) return;
    const decoder_options wanted = wanted_;
    // Draining calls the sink, which is the host's code. With the mutex still held, a sink that
    // set the decoder options would wait for itself.
    lock.unlock();
    let_decoder_go();
    decoder_.emplace(wanted);
}

// Pictures that the decoder holds back come out with their own times, before anything that follows.
void recv_video_path::let_decoder_go() {
    if (!decoder_) return;
    if (decoder_->drain(pending_)) hand_on_pending();
    pending_ = {};
    decoder_.reset();
}

std::uint32_t recv_video_path::host_layout() const {
    using namespace fourcc;
    // H.264 and HEVC that decode to one of these layouts are handed on as UYVY, or UYVA with
    // alpha, whatever layouts the host's options name.
    if (options_.native_yuv && is_h264_or_hevc(stream_code_) && is_one_of(pending_.fourcc, {NV12, UYVY, UYVA}))
        return pending_.has_alpha ? UYVA : UYVY;
    return pending_.has_alpha ? options_.layout_alpha : options_.layout_no_alpha;
}

void recv_video_path::fetch_whole(const video_record& format) {
    let_held_field_go();
    first_field_given_up_ = false;
    video_frame frame = make_frame(format);
    // make_frame() fails for want of room or of a buffer, and the picture is decoded all the same.
    if (!frame) return fetch_into_scratch(format);
    if (fetch(format.fourcc, frame->data, frame->line_stride))
        hand_on(std::move(frame));
    else
        give_up();
}

void recv_video_path::fetch_first_field(const video_record& format) {
    let_held_field_go();
    first_field_given_up_ = true;  // until it is held
    video_record both_fields = format;
    both_fields.height *= 2;
    both_fields.format_type = QELlib_frame_format_type_interleaved;
    video_frame frame = make_frame(both_fields);
    if (!frame) return fetch_into_scratch(format);
    // Twice the stride puts the field's rows on rows 0, 2, 4 and so on, and leaves the odd ones to
    // its partner.
    if (!fetch(format.fourcc, frame->data, 2 * frame->line_stride)) return give_up();
    held_field_ = std::move(frame);
    first_field_given_up_ = false;
}

// A second field without its first is given up, unless the first was and was counted for both.
void recv_video_path::fetch_second_field(const video_record& format) {
    // The mark serves one second field only, so it is cleared whatever happens next.
    const bool counted_with_first = std::exchange(first_field_given_up_, false);
    video_frame frame = std::move(held_field_);
    if (!frame || !completes(format, *frame)) {
        // A held field that doesn't match counts as one loss and this field as another. When the
        // first was given up earlier, nothing is held and neither line counts.
        if (frame) give_up();
        if (!counted_with_first) give_up();
        return fetch_into_scratch(format);
    }
    // The first field's metadata wins. This must come before the fetch, which replaces pending_
    // with the next picture.
    if (pending_.metadata && strings::view_of(frame->metadata).empty()) frame.set_metadata(pending_.metadata);
    if (frame->timestamp == INT64_MAX) frame->timestamp = format.timestamp;
    // Starting one row down, the field fills rows 1, 3, 5 and so on.
    if (fetch(format.fourcc, frame->data + frame->line_stride, 2 * frame->line_stride))
        hand_on(std::move(frame));
    else
        give_up();
}

// A picture that is not handed on is decoded all the same, to keep the codec in step.
void recv_video_path::fetch_into_scratch(const video_record& format) {
    const buffer_layout layout = buffer_layout::of(format).value();
    const std::int32_t size = layout.size_with(layout.least_stride).value();
    // The scratch picture only grows. A failed allocation sets the size to 0, so the next picture
    // tries again.
    if (size > scratch_size_) {
        scratch_.reset(new (std::nothrow) std::uint8_t[size]);
        scratch_size_ = scratch_ ? size : 0;
    }
    if (scratch_) {
        fetch(format.fourcc, scratch_.get(), layout.least_stride);
    } else {
        // Without memory to decode into, the codec can't be kept in step, so it goes. The empty
        // pending_ ends the loop in hand_on_pending(), and the next frame makes a new decoder.
        pending_ = {};
        decoder_.reset();
    }
}

video_frame recv_video_path::make_frame(const video_record& format) {
    host_charge room;
    if (room_) {
        // The text's terminating NUL takes room too: 5 characters need 6 bytes.
        const std::size_t text = pending_.metadata ? std::char_traits<char>::length(pending_.metadata) + 1 : 0;
        room = room_(video_allocator::buffer_size(format).value_or(0) + text);
        if (!room) return {};
    }
    video_frame frame(allocator_, format, optional_text(pending_.metadata));
    if (!frame) give_up();  // the allocator had no buffer for it
    frame.charge() = std::move(room);
    return frame;
}

bool recv_video_path::fetch(std::uint32_t layout, std::uint8_t* destination, std::ptrdiff_t line_step) {
    // pending_ is emptied first because it also receives the next picture; a fetch that writes
    // nothing thus ends the loop.
    descriptor requested = std::exchange(pending_, {});
    requested.fourcc = layout;
    return decoder_->fetch(pending_, requested, destination, line_step);
}

void recv_video_path::hand_on(video_frame frame) {
    // A period of the rate's denominator over its numerator, such as 1001/30000 s, is what a
    // repeated timestamp is moved on by.
    frame->timestamp = timestamps_.next(frame->timestamp, frame->frame_rate_den, frame->frame_rate_num);
    if (options_.smooth_fields && frame->format_type == QELlib_frame_format_type_interleaved) smooth_fields(*frame);
    sink_(std::move(frame));
}

}  // namespace qel::reference::recv
