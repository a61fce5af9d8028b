/*
 * Network threads sort messages by type into a video queue, under one lock, or the audio and
 * metadata queues, under another, and wake the thread that serves them. Each pass of a thread
 * takes one entry, lets go of the lock, decodes and pushes the results to the shared output. The
 * end of a stream goes through the video queue like a message, so that it takes effect in order.
 */
#include "recv/input/input.h"

#include "codecs/picture_limit.h"
#include "core/log/trace.h"
#include "recv/frames/frame_formats.h"

namespace qel::reference::recv {
namespace {

constexpr const char* trace_category = "QELR";

constexpr std::size_t most_video_frames = 10;

/// How long the last frames of a stream whose connection has ended wait for the host, unless the next connection comes
/// first: a host that captures at all takes them within a few frames, and what it leaves goes back soon after its
/// sender has gone.
constexpr std::chrono::seconds longest_wait_of_an_ended_stream{2};
constexpr queue_limit audio_and_metadata_limit{65, queue_limit::oldest};

}  // namespace

// The two threads are the last members, so they are constructed after everything that their
// functions touch and destroyed before it.
input::input(owner& receiver, recv_settings& settings, receiver_output& output, int failover_depth)
    : owner_(receiver),
      output_(output),
      message_room_{settings.waiting_messages},
      video_path_(
          settings.video_buffers, settings.options, [this](video_frame frame) { output_video(std::move(frame)); },
          [this](std::size_t bytes) { return output_.room_for_video(bytes, queue_limit::oldest); },
          [this](const video_record& format) { refuse_picture(format); }, &output_.video_counters.dropped),
      audio_path_(
          settings.audio_buffers, settings.options,
          [this](audio_frame frame) { output_.push(std::move(frame), audio_and_metadata_limit); },
          [this](std::size_t bytes) { return output_.room_for_audio(bytes, audio_and_metadata_limit.on_overflow); },
          &output_.audio_counters.dropped),
      status_(output, failover_depth),
      video_packets_(message_room_),
      audio_thread_("qelr:audio", [this](const std::stop_token& stop) { serve_audio_and_metadata(stop); }),
      video_thread_("qelr:video", [this](const std::stop_token& stop) { serve_video(stop); }) {}

// Metadata is queued even while the receiver is routed elsewhere, because routing and failover
// orders arrive in it. Audio and video are then let go without being counted.
void input::dispatch_packet(const wire::message_ptr& message) {
    if (message->type() == wire::message_type::metadata)
        return queue_for_audio_thread(message, metadata_packets_, output_.metadata_counters);
    if (owner_.is_routed()) return;
    if (message->type() == wire::message_type::audio)
        queue_for_audio_thread(message, audio_packets_, output_.audio_counters);
    if (message->type() == wire::message_type::video) queue_video(message);
}

void input::end_stream() {
    {
        const std::scoped_lock lock(video_lock_);
        // A second call queues no further end until a video message or `flush` has cleared the
        // flag.
        if (std::exchange(stream_ended_, true)) return;
        video_packets_.push_end(stream_end::kept);
    }
    status_.reset_sender_version();
    video_ready_.notify_one();
}

// The output refuses video before the end is queued, so that no picture of the old stream can follow the flush: one
// that is being decoded, or one that the decoder still holds.
void input::flush() {
    output_.discard_stream();
    {
        // Takes both locks in one step, which can't deadlock, so that neither thread sees one
        // queue emptied and the other not.
        const std::scoped_lock lock(video_lock_, audio_lock_);
        video_packets_.clear();
        audio_packets_.clear();
        metadata_packets_.clear();
        video_packets_.push_end(stream_end::discarded);
        // The end just queued belongs to the old stream; the new one must still be able to queue
        // its own, even if it brings no video.
        stream_ended_ = false;
    }
    status_.reset_sender_version();
    video_ready_.notify_one();
}

void input::begin_link(std::shared_ptr<memory::budget_share> sender) {
    // Each queue reads the sender under its own lock alone, so replacing it takes both.
    const std::scoped_lock lock(video_lock_, audio_lock_);
    message_room_.sender = std::move(sender);
}

void input::queue_video(const wire::message_ptr& message) {
    using enum video_packet_queue::verdict;
    std::unique_lock lock(video_lock_);
    stream_ended_ = false;
    const video_packet_queue::verdict result = video_packets_.push(message);
    // A video message counts either as received or as dropped, unlike audio and metadata, where
    // each arrival counts as received and a loss is counted besides.
    ++(result == queued ? output_.video_counters.received : output_.video_counters.dropped);
    // Still under the lock, since the log reads the sender that `begin_link` may replace.
    if (video_packets_.refused_for_room()) note_refused_for_room(*message);
    lock.unlock();
    if (result == queued) video_ready_.notify_one();
    if (result == dropped_and_needs_keyframe) request_keyframe();
}

void input::queue_for_audio_thread(const wire::message_ptr& message, message_queue& queue, frame_counters& counters) {
    std::vector<wire::message_ptr> displaced;  // released once the lock is let go
    {
        const std::scoped_lock lock(audio_lock_);
        if (message->type() == wire::message_type::metadata && queue.size() >= message_queue::capacity)
            lib::trace(trace_category, "Dropping metadata buffer. Q size is %d", static_cast<int>(queue.size()));
        const bool queued = queue.push(message, displaced);
        ++counters.received;
        // A message that pushes out two others adds 2 to the dropped count; if it is refused after
        // all, it adds 3.
        counters.dropped += displaced.size() + (queued ? 0 : 1);
        if (!queued) return note_refused_for_room(*message);
    }
    audio_ready_.notify_one();
}

void input::note_refused_for_room(const wire::stream_message& message) {
    // Callers hold either the video or the audio lock, so two may come at once; the atomic
    // increment lets just one of them see 0 and log.
    if (refused_for_room_++ == 0)
        lib::trace(trace_category,
                   "Dropping a message of %llu bytes: those that wait hold %zu of %zu bytes, and their sender's "
                   "address %zu of %zu",
                   static_cast<unsigned long long>(message.header().message_size()), message_room_.room.held(),
                   message_room_.room.most(), message_room_.sender ? message_room_.sender->held() : 0,
                   message_room_.sender ? message_room_.sender->most() : 0);
}

void input::refuse_picture(const video_record& format) {
    if (refused_as_too_large_++ == 0)
        lib::trace(trace_category,
                   "Dropping a picture of %dx%d: a receiver decodes pictures of at most %lld pixels, such as 8192x4320",
                   format.width, format.height,
                   static_cast<long long>(Processing::QEL::Codecs::largest_picture_pixels));
}

void input::serve_video(const std::stop_token& stop) {
    // Lives until the end of the pass, so the message's bytes stay charged to the room while it is
    // decoded.
    waiting_message waiting;
    const auto popped = [&] {
        // The wait may test this again after it has succeeded, so an entry already taken must not
        // be overwritten by another pop.
        if (!waiting.message && waiting.ends_stream == stream_end::none) waiting = video_packets_.pop();
        return waiting.message || waiting.ends_stream != stream_end::none;
    };
    std::unique_lock lock(video_lock_);
    if (!ended_stream_expires_) {
        // A stop can end this wait with nothing taken; the steps below then do nothing.
        video_ready_.wait(lock, stop, popped);
    } else if (!video_ready_.wait_until(lock, stop, *ended_stream_expires_, popped)) {
        lock.unlock();
        // The timed wait fails both on a stop and at the deadline. Only the deadline discards what
        // the host has left, and clearing it lets the next pass wait without a limit.
        if (!stop.stop_requested()) {
            ended_stream_expires_.reset();
            output_.flush();
        }
        return;
    }
    lock.unlock();
    // Any entry cancels the deadline, so frames left from the ended stream stay in the output when
    // the next one begins in time.
    ended_stream_expires_.reset();
    if (waiting.ends_stream != stream_end::none) {
        // The decoder is emptied before the output accepts video again. After a `flush`, the
        // reverse order would let the old stream's last pictures through to the host.
        video_path_.end_stream();
        output_.resume_video();
        if (waiting.ends_stream == stream_end::kept)
            ended_stream_expires_ = std::chrono::steady_clock::now() + longest_wait_of_an_ended_stream;
    }
    if (waiting.message && !video_path_.decode(*waiting.message)) request_keyframe();
}

void input::output_video(video_frame frame) {
    // Frames that are neither H.264 nor HEVC don't need a key frame, so the oldest can give way,
    // and any wait for a key frame is over.
    if (!is_h264_or_hevc(high_quality_code(frame->fourcc))) {
        output_waiting_for_keyframe_ = false;
        output_.push(std::move(frame), {most_video_frames, queue_limit::oldest});
        return;
    }
    // The waiting frames depend on one another, so it is the new one that gives way, and with it all up to a key frame.
    if (output_waiting_for_keyframe_ && !is_marked_keyframe(*frame))
        ++output_.video_counters.dropped;
    else
        output_waiting_for_keyframe_ = !output_.push(std::move(frame), {most_video_frames, queue_limit::newest});
    // With 10 frames waiting, an eleventh is refused and sets the flag. Later frames are dropped
    // even if the host has made room since, each asking again, until a marked key frame is
    // accepted.
    if (output_waiting_for_keyframe_) request_keyframe();
}

// Runs on network threads as well as on "qelr:video", with no lock held.
void input::request_keyframe() {
    owner_.request_keyframe();
    lib::trace(trace_category, "*** Dropping a video packet and requesting a keyframe from the source ***");
}

void input::serve_audio_and_metadata(const std::stop_token& stop) {
    std::unique_lock lock(audio_lock_);
    // Fails only when a stop comes while both queues are empty, so the pop below always yields a
    // message.
    if (!audio_ready_.wait(lock, stop, [this] { return !audio_packets_.empty() || !metadata_packets_.empty(); }))
        return;
    // Audio goes first: metadata is served only while no audio waits.
    const waiting_message waiting = (audio_packets_.empty() ? metadata_packets_ : audio_packets_).pop();
    lock.unlock();

    if (waiting.message->type() == wire::message_type::audio)
        audio_path_.decode(*waiting.message);
    else
        process_metadata(*waiting.message);
}

void input::process_metadata(const wire::stream_message& message) {
    metadata_outcome outcome = status_.handle(message);
    if (outcome.routing) owner_.on_routing(*outcome.routing);
    if (outcome.failover) owner_.set_failover(*outcome.failover);
    if (outcome.multicast) owner_.on_multicast_announcement(*outcome.multicast);
    // The owner hears of the routing first, so a message that routes the receiver away can already
    // be withheld from the host by this check.
    if (outcome.for_host && !owner_.is_routed()) output_.push(std::move(*outcome.for_host), audio_and_metadata_limit);
}

}  // namespace qel::reference::recv
