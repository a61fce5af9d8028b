/*
 * Keeps what the host has chosen and works out what a connection has yet to be told. Setters store
 * the choice under the mutex; `take_news` compares it with the caller's own `told` record, brings
 * that record up to date and returns the differences. Several connections can thus each follow the
 * same choices at their own pace, provided that each keeps its own record.
 */
#include "recv/host_choices.h"

#include <algorithm>

namespace qel::reference::recv {
namespace {

stream_request streams_within(std::int32_t bandwidth) {
    const bool audio = bandwidth != QELlib_recv_bandwidth_metadata_only;
    return {.video = audio && bandwidth != QELlib_recv_bandwidth_audio_only, .audio = audio, .text = true};
}

}  // namespace

host_choices::host_choices(std::int32_t bandwidth)
    : allowed_(streams_within(bandwidth)), quality_low_(bandwidth == QELlib_recv_bandwidth_lowest) {}

bool host_choices::set_quality(bool low) {
    const std::scoped_lock lock(mutex_);
    if (!allowed_.video || low == quality_low_) return false;
    quality_low_ = low;
    ++quality_counter_;
    return true;
}

bool host_choices::set_streams(stream_request wanted) {
    // Compared after the cut to what the bandwidth allows: asking for video on an audio-only
    // receiver is no change by itself.
    const stream_request granted{wanted.video && allowed_.video, wanted.audio && allowed_.audio, wanted.text};
    const std::scoped_lock lock(mutex_);
    return std::exchange(streams_, granted) != granted;
}

void host_choices::set_tally(QELlib_tally_t tally) {
    const std::scoped_lock lock(mutex_);
    tally_ = tally;
}

bool host_choices::add_connection_metadata(std::string_view text) {
    if (text.empty() || is_reserved_request(text)) return false;
    const std::scoped_lock lock(mutex_);
    connection_metadata_.emplace_back(text);
    // Counts every text ever added and is not lowered by clearing, because `take_news` measures
    // from it.
    ++metadata_count_;
    return true;
}

void host_choices::clear_connection_metadata() {
    const std::scoped_lock lock(mutex_);
    connection_metadata_.clear();
}

bool host_choices::is_quality_low() const {
    const std::scoped_lock lock(mutex_);
    return quality_low_;
}

host_choices::news host_choices::take_news(told& so_far, bool routed) const {
    const std::scoped_lock lock(mutex_);
    news fresh;
    const stream_request streams = routed ? stream_request{} : streams_;
    if (std::exchange(so_far.streams, streams) != streams) fresh.streams = streams;
    // Quality, tally and metadata stay unmarked in the record, so they are still told once the
    // connection is no longer routed.
    if (routed) return fresh;

    // Comparing counters rather than qualities means that a switch to low and back is still told,
    // with the latest quality.
    if (allowed_.video && std::exchange(so_far.quality_counter, quality_counter_) != quality_counter_)
        fresh.quality = quality_text(quality_low_, quality_counter_);
    if (const std::string tally = tally_text(tally_); std::exchange(so_far.tally, tally) != tally)
        fresh.texts.push_back(tally);

    // The minimum covers texts cleared before they were told. If three were added, all were
    // cleared and one more came, a new record sees 4 added but only 1 in the list, and gets that
    // one.
    const std::uint64_t added = metadata_count_ - std::exchange(so_far.metadata_count, metadata_count_);
    const auto untold = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(added, connection_metadata_.size()));
    fresh.texts.insert(fresh.texts.end(), connection_metadata_.end() - untold, connection_metadata_.end());
    return fresh;
}

}  // namespace qel::reference::recv
