#include "codecs/ffmpeg/decoder.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace Processing::QEL::Codecs::details {
namespace {

/// Far above any decoder's delay. Packets that never yield a frame are forgotten beyond it.
constexpr std::size_t max_in_flight = 128;

}  // namespace

ffmpeg_decoder::open_context::~open_context() {
    // FFmpeg would free it with the context.
    if (context) context->extradata = nullptr;
}

buffer_view ffmpeg_decoder::open_context::extradata() const {
    return buffer_view(padded_extradata).first(padded_extradata.size() - AV_INPUT_BUFFER_PADDING_SIZE);
}

// The H.264 decoder waits for the rest of a damaged picture for good, and drops even key frames meanwhile. A key frame
// that follows another may be that rest.
bool ffmpeg_decoder::open_context::has_stalled() const {
    return !last_was_keyframe && packets_since_frame > context->has_b_frames;
}

ffmpeg_decoder::ffmpeg_decoder(const ffmpeg_dynamic_loading& av, const AVCodec& codec,
                               std::function<void(AVCodecContext&)> describe_stream, picture_room* pictures)
    : av_(av),
      codec_(codec),
      describe_stream_(std::move(describe_stream)),
      pictures_(pictures),
      packet_(av.av_packet_alloc(), {av.av_packet_free}),
      frame_(av.av_frame_alloc(), {av.av_frame_free}) {
    if (!packet_ || !frame_) throw std::bad_alloc();
}

ffmpeg_decoder::~ffmpeg_decoder() {
    draining_.reset();
    open_.reset();
    frame_.reset();
    if (pictures_) pictures_->let_pool_go();
}

bool ffmpeg_decoder::open(buffer_view extradata, bool keep_frames) {
    auto opened = std::make_unique<open_context>();
    opened->first_packet = packets_sent_ + 1;
    opened->padded_extradata.resize(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    std::ranges::copy(extradata, opened->padded_extradata.begin());
    opened->context = owned<AVCodecContext>(av_.avcodec_alloc_context3(&codec_), {av_.avcodec_free_context});
    if (!opened->context) return false;

    AVCodecContext& context = *opened->context;
    describe_stream_(context);
    if (pictures_) pictures_->serve(context);
    context.flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (!extradata.empty()) {
        context.extradata = opened->padded_extradata.data();
        context.extradata_size = static_cast<int>(extradata.size());
    }
    if (av_.avcodec_open2(&context, &codec_, nullptr) < 0) return false;

    if (keep_frames) drain();
    if (!draining_) in_flight_.clear();
    open_ = std::move(opened);
    return true;
}

bool ffmpeg_decoder::prepare_for(const packet& input) {
    if (!open_) return open(input.keyframe ? input.extradata : buffer_view(), false);
    if (!input.keyframe) return true;

    // A stalled context would give up the damaged picture that it waits for.
    const buffer_view extradata = input.extradata.empty() ? open_->extradata() : input.extradata;
    const bool stalled = open_->has_stalled();
    return (std::ranges::equal(extradata, open_->extradata()) && !stalled) || open(extradata, !stalled);
}

void ffmpeg_decoder::drain() {
    if (!open_) return;
    av_.avcodec_send_packet(open_->context.get(), nullptr);
    draining_ = std::move(open_);
}

bool ffmpeg_decoder::send(const packet& input, frame_time_entry times) {
    // An empty packet would tell FFmpeg that the stream has ended.
    if (input.payload.empty() || !std::in_range<int>(input.payload.size())) return false;
    if (!prepare_for(input)) return false;

    // FFmpeg copies the bytes. The presentation time is all that it carries from a packet to its frame, so that holds
    // the packet's number: a peer's own times may repeat.
    packet_->data = const_cast<std::uint8_t*>(input.payload.data());
    packet_->size = static_cast<int>(input.payload.size());
    packet_->flags = input.keyframe ? AV_PKT_FLAG_KEY : 0;
    packet_->pts = ++packets_sent_;

    int result = av_.avcodec_send_packet(open_->context.get(), packet_.get());
    // Frames that nobody fetched would block the decoder for good.
    if (result == AVERROR(EAGAIN)) {
        while (receive() == outcome::frame) continue;
        result = av_.avcodec_send_packet(open_->context.get(), packet_.get());
    }
    ++open_->packets_since_frame;
    open_->last_was_keyframe = input.keyframe;
    if (result < 0) return false;

    if (in_flight_.size() == max_in_flight) in_flight_.pop_front();
    in_flight_.push_back({packets_sent_, std::move(times)});
    return true;
}

ffmpeg_decoder::outcome ffmpeg_decoder::receive() {
    times_known_ = false;
    if (draining_) {
        AVCodecContext* const context = draining_->context.get();
        int result = av_.avcodec_receive_frame(context, frame_.get());
        // The end of the stream is refused while finished frames wait to be fetched, and goes in once they have been.
        if (result == AVERROR(EAGAIN) && av_.avcodec_send_packet(context, nullptr) == 0)
            result = av_.avcodec_receive_frame(context, frame_.get());
        if (result == 0) return received();

        draining_.reset();
        const std::int64_t first_kept = open_ ? open_->first_packet : packets_sent_ + 1;
        std::erase_if(in_flight_, [first_kept](const sent_packet& sent) { return sent.number < first_kept; });
    }
    if (!open_) return outcome::needs_input;
    const int result = av_.avcodec_receive_frame(open_->context.get(), frame_.get());
    if (result != 0) return result == AVERROR(EAGAIN) ? outcome::needs_input : outcome::failure;

    open_->packets_since_frame = 0;
    return received();
}

ffmpeg_decoder::outcome ffmpeg_decoder::received() {
    const auto sent = std::ranges::find(in_flight_, frame_->pts, &sent_packet::number);
    if (sent != in_flight_.end()) {
        received_times_ = std::move(sent->times);
        times_known_ = true;
        in_flight_.erase(sent);
    }
    return outcome::frame;
}

}  // namespace Processing::QEL::Codecs::details
