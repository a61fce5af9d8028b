#include "send/server/resender.h"

#include "core/threads/thread.h"
#include "send/connection/stream_selection.h"

namespace qel::reference::send {
namespace {

constexpr std::chrono::minutes pool_trim_period{5};

/// Whether a receiver decodes every frame of a pack. The latest frame was made for the receivers that were there then,
/// and a still source sends no other, so a later receiver may need it made again.
bool takes_every_layout(const buffer_pack& pack, const stream_state& state) {
    return std::ranges::all_of(pack.messages, [&](const wire::message_ptr& message) {
        return !message || takes_layout(message->attributes, state.accepted);
    });
}

}  // namespace

resender::resender(callbacks& owner, std::function<void()> trim_pools, remaker in_standard_layout)
    : owner_(owner),
      trim_pools_(std::move(trim_pools)),
      in_standard_layout_(std::move(in_standard_layout)),
      thread_(lib::start_thread("qels:resend", [this] { run(); })) {}

resender::~resender() {
    {
        const std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

void resender::stop_keeping_latest_video() {
    if (!keeps_latest_) return;
    const std::scoped_lock lock(mutex_);
    keeps_latest_ = false;
    latest_ = latest_in_standard_layout_ = {};
    ++latest_number_;
    has_news_ = true;
    changed_.notify_one();
}

void resender::request_keyframe(connection& asking) {
    const std::scoped_lock lock(mutex_);
    if (std::ranges::find(pending_, &asking) == pending_.end()) pending_.push_back(&asking);
    has_news_ = true;
    changed_.notify_one();
}

void resender::forget(const connection& ended) {
    const std::scoped_lock lock(mutex_);
    std::erase(pending_, &ended);
}

void resender::run() {
    using clock = std::chrono::steady_clock;
    auto next_trim = clock::now() + pool_trim_period;
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait_until(lock, next_trim, [this] { return has_news_ || stopping_; });
        if (stopping_) return;
        if (clock::now() >= next_trim) {
            next_trim = clock::now() + pool_trim_period;
            trim_pools_();
        }
        has_news_ = false;
        lib::guarded([&] { keeps_latest_ ? resend_latest(lock) : relay_requests(); });
    }
}

void resender::resend_latest(std::unique_lock<std::mutex>& lock) {
    // Until the first frame it is open who will have to answer.
    if (!latest_.has_messages()) return;
    const auto needs_remaking = [this](const connection* waiting) {
        const stream_state state = waiting->state();
        return state.resend_wanted && !takes_every_layout(latest_, state);
    };
    if (!latest_in_standard_layout_.has_messages() && std::ranges::any_of(pending_, needs_remaking) &&
        !remake_in_standard_layout(lock))
        return;
    for (connection* const waiting : std::exchange(pending_, {})) {
        const stream_state state = waiting->state();
        if (!state.resend_wanted) continue;
        waiting->push(waiting->select(takes_every_layout(latest_, state) ? latest_ : latest_in_standard_layout_));
    }
}

bool resender::remake_in_standard_layout(std::unique_lock<std::mutex>& lock) {
    const buffer_pack kept = latest_;
    const std::uint64_t kept_number = latest_number_;
    lock.unlock();
    buffer_pack remade = lib::guarded([&] { return in_standard_layout_(kept); });
    lock.lock();
    // A newer frame has gone out meanwhile, and the older one must not follow it. Trying again could go on for as long
    // as frames come, and those frames reach the receivers anyway.
    if (latest_number_ != kept_number) return false;
    latest_in_standard_layout_ = std::move(remade);
    return true;
}

void resender::relay_requests() {
    video_streams wanted;
    for (const connection* const waiting : std::exchange(pending_, {})) {
        const stream_state state = waiting->state();
        if (state.keyframe_pending) (state.wants_high_quality() ? wanted.high : wanted.low) = true;
    }
    if (wanted.any()) owner_.on_keyframe_request(wanted);
}

}  // namespace qel::reference::send
