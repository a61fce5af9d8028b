/*
 * Brings frames from a plug-in, which runs threads of its own, to the host's shared output. For
 * each frame the plug-in asks an `alloc_` callback for a buffer, fills it and hands it back
 * through the matching `on_` callback, which regains ownership, counts the frame and queues it
 * under a limit for its kind. In the other direction the host's choices and metadata go out under
 * `send_mutex_`, once `create` has returned and while a connection stands.
 */
#include "recv/receiver_plugin.h"

#include "codecs/compressed_frame.h"
#include "core/api_guard.h"
#include "core/byte_order.h"
#include "recv/frames/frame_formats.h"

namespace qel::reference::recv {
namespace {

using header = codecs::compressed_frame_header;

constexpr queue_limit uncompressed_limit{5, queue_limit::newest};
constexpr queue_limit metadata_limit{64, queue_limit::newest};

// A backlog of compressed frames is dropped whole, at a frame that needs none before it.
constexpr queue_limit independent_frame_limit{61, queue_limit::all_waiting};
constexpr queue_limit dependent_frame_limit{256, queue_limit::newest};

/// What the plug-in holds while it fills a buffer. It sees the record; the frame is out of its reach.
template <class Record>
struct lent_frame : Record {
    // The base is a copy of this frame's record. Changes the plug-in makes there are lost, since
    // `take_back` returns this member alone; bytes written through `data` stay.
    owned_frame<Record> frame;
};

/// Negative, which no allocator serves, when it does not fit.
std::int32_t buffer_size(std::uint32_t data_size, std::size_t header_size) {
    // The header is taken off the limit, so the test can't wrap. Without a header, 2147483647
    // bytes fit and 2147483648 give -1.
    return data_size > INT32_MAX - header_size ? -1 : static_cast<std::int32_t>(data_size + header_size);
}

void preset_header(std::uint8_t* frame) {
    std::fill_n(frame, header::size, 0);
    lib::store_le<std::uint32_t>(frame, header::size);
    lib::store_le<std::uint32_t>(frame + header::fourcc_offset, fourcc::H264);
}

/// A plug-in writes a header without the sequence number, so its flags and sizes move up to make room.
void insert_sequence(std::uint8_t* frame, std::uint16_t sequence) {
    std::uint8_t* const gap = frame + header::sequence_offset;
    // The ranges overlap and the bytes move up, so the copy runs from the end. It stops at
    // `header::size` and leaves what follows the header untouched.
    std::copy_backward(gap, gap + (header::size - header::flags_offset), frame + header::size);
    lib::store_le<std::uint64_t>(gap, sequence);
}

bool has_header(const video_record& frame) { return is_h264_or_hevc(high_quality_code(frame.fourcc)); }
bool has_header(const audio_record& frame) { return frame.fourcc == fourcc::AAC; }

/// Null when memory ran out. `data` is null too when the allocator had no buffer.
template <class Record>
Record* lend(recv_frame_allocator<Record>& allocator, const Record& format, const char* metadata, std::int32_t* stride,
             std::uint8_t** data) {
    *data = nullptr;
    *stride = 0;
    return lib::guarded([&]() -> Record* {
        owned_frame<Record> frame(allocator, format, optional_text(metadata));
        // Braces evaluate from left to right: the record is copied before the frame is moved from.
        // A handle without a buffer is still returned, so that the frame can be counted as dropped
        // later.
        auto* const lent = new lent_frame<Record>{*frame, std::move(frame)};
        if (!lent->frame) return lent;
        if (has_header(format)) preset_header(lent->data);
        if (!buffer_layout::of(format)->is_compressed) *stride = stride_of(*lent);
        *data = lent->data;
        return lent;
    });
}

/// Counts the frame unless it is discarded. Empty when there is nothing to queue.
template <class Record>
owned_frame<Record> take_back(Record* handle, bool discard, frame_counters& counters) {
    // Handles come from `lend`, which makes this cast valid. The pointer frees the handle on each
    // way out, discarded frames included.
    const std::unique_ptr<lent_frame<Record>> lent(static_cast<lent_frame<Record>*>(handle));
    if (discard) return {};
    ++counters.received;
    if (lent && lent->frame) return std::move(lent->frame);
    ++counters.dropped;
    return {};
}

}  // namespace

receiver_plugin::receiver_plugin(recv_settings& settings, const source_target& source)
    : settings_(settings), source_(source), output_(std::make_shared<receiver_output>(settings.captures)) {
    const plugin_recv_settings creation{source_.name.c_str(), source_.url.c_str(), this, {1, 0, 0}};
    recv_instance* made = nullptr;
    if (!settings_.plugin_handler.get_recv_interface()->create(&made, &creation)) return;

    const std::scoped_lock lock(send_mutex_);
    instance_ = made;
    // A connection reported during `create` found no instance to greet, so it is greeted here.
    // With no connection yet this does nothing, and `on_connection` greets later.
    lib::guarded([this] { announce_choices(); });
}

receiver_plugin::~receiver_plugin() {
    std::unique_lock lock(send_mutex_);
    recv_instance* const ending = std::exchange(instance_, nullptr);
    // `destroy` runs without the lock, so a callback on a plug-in thread that needs it can still
    // finish. Later sends find a null instance.
    lock.unlock();
    if (ending) settings_.plugin_handler.get_recv_interface()->destroy(ending);
}

bool receiver_plugin::send_metadata(std::string_view text, std::int64_t timecode) {
    const std::scoped_lock lock(send_mutex_);
    if (!instance_ || !connected_) return false;
    instance_->send_metadata(std::string(text).c_str(), timecode);
    return true;
}

void receiver_plugin::announce_choices() {
    const std::scoped_lock lock(send_mutex_);
    if (!instance_ || !connected_) return;
    // An empty `told_` marks a connection not yet greeted, which gets the version text first. The
    // lock spans all the sends, so two announcements can't interleave.
    const bool greets = !told_;
    const host_choices::news fresh = settings_.choices.take_news(greets ? told_.emplace() : *told_, false);

    if (greets) send_metadata(plugin_version_text(), 0);
    if (fresh.quality) send_metadata(*fresh.quality, 0);
    if (fresh.streams) send_metadata(streams_text(*fresh.streams), 0);
    for (const std::string& text : fresh.texts) send_metadata(text, 0);
}

void receiver_plugin::on_connection(bool connected) {
    if (!connected) {
        connected_ = false;
        return;
    }
    lib::guarded([this] {
        const std::scoped_lock lock(send_mutex_);
        video_sequence_ = audio_sequence_ = 0;
        // Cleared before the flag is set, so that a new connection is greeted in full. The flag
        // must in turn precede `announce_choices`, which returns at once without it.
        told_.reset();
        connected_ = true;
        announce_choices();
    });
}

video_record* receiver_plugin::alloc_video(const video_descriptor& frame, std::uint32_t* code,
                                           std::int32_t* line_stride, std::uint8_t** data) {
    video_record format = record_of(frame);
    if (is_h264_or_hevc(frame.fourcc) && settings_.options.passes_video(frame.fourcc)) {
        format = compressed_record_of(frame, buffer_size(frame.data_size, header::size));
        *code = frame.fourcc;
    } else {
        // P216 is replaced by UYVY; another layout is requested as it is. The plug-in learns the
        // choice through `code`.
        const std::uint32_t wanted = settings_.options.layout_no_alpha;
        *code = format.fourcc = wanted == fourcc::P216 ? fourcc::UYVY : wanted;
    }
    return lend(settings_.video_buffers, format, frame.metadata, line_stride, data);
}

audio_record* receiver_plugin::alloc_audio(const audio_descriptor& frame, std::uint32_t* code,
                                           std::int32_t* channel_stride, std::uint8_t** data) {
    audio_record format = record_of(frame);
    if (settings_.options.passes_audio(frame.fourcc))
        format.data_size = buffer_size(frame.data_size, has_header(format) ? header::size : 0);
    else
        format.fourcc = fourcc::FLTp;
    *code = format.fourcc;
    return lend(settings_.audio_buffers, format, frame.metadata, channel_stride, data);
}

char* receiver_plugin::alloc_metadata(const metadata_descriptor& frame, char** text) {
    // The extra zeroed byte ends the text when the plug-in writes exactly `length` bytes. The
    // longest accepted length is 2147483646, so the size with that byte still fits 32 bits.
    return *text = frame.length < INT32_MAX ? static_cast<char*>(std::calloc(frame.length + 1, 1)) : nullptr;
}

void receiver_plugin::on_video(video_record* handle, bool discard, const video_descriptor&) {
    lib::guarded([&] {
        video_frame frame = take_back(handle, discard, output_->video_counters);
        if (!frame) return;
        if (has_header(*frame)) return queue_compressed_video(std::move(frame));
        output_->push(std::move(frame), uncompressed_limit);
    });
}

void receiver_plugin::queue_compressed_video(video_frame frame) {
    // The number advances before a frame can be dropped, so drops here leave a gap in the
    // sequence. It wraps from 65535 to 0.
    insert_sequence(frame->data, video_sequence_++);
    const bool is_keyframe = is_marked_keyframe(*frame);
    // A refused frame leaves later ones without what they depend on. Say a dependent frame is
    // refused: the wait begins, dependent frames after it are counted as dropped, and the next
    // keyframe is pushed and, if taken, ends the wait.
    if (waiting_for_keyframe_ && !is_keyframe)
        ++output_->video_counters.dropped;
    else
        waiting_for_keyframe_ =
            !output_->push(std::move(frame), is_keyframe ? independent_frame_limit : dependent_frame_limit);
}

void receiver_plugin::on_audio(audio_record* handle, bool discard, const audio_descriptor&) {
    lib::guarded([&] {
        audio_frame frame = take_back(handle, discard, output_->audio_counters);
        if (!frame) return;
        if (has_header(*frame)) insert_sequence(frame->data, audio_sequence_++);
        // Decoded audio gets the short limit of 5. Compressed audio gets 61 and never waits for a
        // keyframe.
        const queue_limit limit = frame->fourcc == fourcc::FLTp ? uncompressed_limit : independent_frame_limit;
        output_->push(std::move(frame), limit);
    });
}

void receiver_plugin::on_metadata(char* text, bool discard, const metadata_descriptor& frame) {
    host_text owned(text);
    if (discard) return;
    lib::guarded([&] {
        if (!text) {  // there was no memory for it
            ++output_->metadata_counters.received;
            ++output_->metadata_counters.dropped;
            return;
        }
        if (source_status::is_concerned_by(text)) return output_->read_status(text, source_status::dialect::plugin);
        ++output_->metadata_counters.received;
        output_->push(metadata_frame{static_cast<std::int32_t>(frame.length), frame.timecode, std::move(owned), {}},
                      metadata_limit);
    });
}

}  // namespace qel::reference::recv
