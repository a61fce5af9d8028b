/*
 * Compresses pictures into pooled video messages. `compress` picks the flavour, has `configure`
 * make a new encoder if the format has changed, encodes straight into the message and marks it
 * with the features that the finished frame's header shows. The encoder and its workers are kept
 * between calls.
 */
#include "send/video/compressor.h"

#include "codecs/vorq/frame_header.h"

namespace qel::reference::send {
namespace {

vorq::input_format input_of(const video_frame& picture) {
    // P216 is decided first, so alpha plays no part in the choice for it.
    if (picture.layout == colorspace_type::p216) return vorq::input_format::p216;
    return picture.has_alpha() ? vorq::input_format::uyva : vorq::input_format::uyvy;
}

vorq::picture planes_of(const video_frame& picture) {
    vorq::picture source;
    for (std::size_t i = 0; i < source.planes.size(); ++i)
        source.planes[i] = {picture.planes[i].data, picture.planes[i].stride};
    return source;
}

}  // namespace

wire::message_ptr compressor::compress(const video_frame& picture, vorq_features allowed) {
    wire::video_info info = picture.info;
    stream_shape shape = picture.shape();
    // The shape takes the flavour too, since the target frame size is worked out from the shape.
    info.fourcc = shape.fourcc = settings_.choose_flavour(shape.width * shape.height, picture.has_alpha());
    configure({info.width, info.height, !picture.is_field(), input_of(picture), info.fourcc, allowed}, shape);
    if (!encoder_) return nullptr;

    // The message is made large enough for the largest output, and its payload is cut to the
    // encoded size at the end.
    const auto capacity = static_cast<std::size_t>(vorq::output_capacity(info.width, info.height, picture.has_alpha()));
    auto message = wire::stream_message::construct_pooled(wire::message_type::video, 0, info.size(), capacity, pool_);
    info.write(message->info());
    message->duration = picture.period();

    const std::span<std::uint8_t> output = message->set_payload_size(capacity);
    const int field = info.format == wire::frame_format::field_1 ? 1 : 0;
    const std::size_t size = picture.is_field() ? encoder_->encode_field(planes_of(picture), output, field)
                                                : encoder_->encode_progressive(planes_of(picture), output);
    return mark_vorq_features(message->set_payload_size(size), message->attributes) ? message : nullptr;
}

void compressor::configure(const format& wanted, const stream_shape& shape) {
    if (encoder_ && wanted == format_) return;
    // Dropped before the new one is made, so that a failed creation leaves null. `compress` then
    // returns null, and the next call tries again even with the same format.
    encoder_.reset();
    format_ = wanted;
    // Workers outlive the encoders; just the missing ones are made.
    for (named_worker_ptr& worker : workers_)
        if (!worker) worker = named_worker_create(true, "vrqc");

    encoder_ = vorq::encoder::create({.width = wanted.width,
                                      .height = wanted.height,
                                      .input = wanted.input,
                                      .format = vorq::format_of(wanted.fourcc).value(),
                                      .extended = wanted.allowed.skip_blocks,
                                      .short_dc = wanted.allowed.short_dc},
                                     workers_);
    if (!encoder_) return;

    const std::int64_t target = target_frame_size(shape, settings_.scale);
    const int pictures_per_frame = wanted.progressive ? 1 : 2;
    // The budget is a third above the target, shared by the two fields of an interlaced frame. A
    // target of 300000 gives a field a budget of 200000 and a threshold of 150000; a progressive
    // picture gets 400000 and 300000.
    encoder_->set_frame_budget(static_cast<int>(target * 4 / 3 / pictures_per_frame));
    encoder_->set_rate_thresholds(static_cast<int>(target / pictures_per_frame));
}

// Serves frames made here and those that the host brings. Without a readable header both marks are
// false and so is the result, which makes the callers drop the frame.
bool mark_vorq_features(wire::byte_range frame, wire::send_attributes& marks) {
    const auto header = vorq::frame_header::read(frame);
    marks.uses_skip_blocks = header && header->extended;
    marks.uses_short_dc = header && header->short_dc;
    return header.has_value();
}

}  // namespace qel::reference::send
