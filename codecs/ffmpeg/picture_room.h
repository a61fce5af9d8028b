#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/ffmpeg/dynamic_loading.h"
#include "core/memory/peer_budget.h"
#include "core/namespaces.h"

namespace Processing::QEL::Codecs::details {

/// The room that the decoder of one stream has for the pictures that FFmpeg decodes and keeps for reference. A few
/// bytes of parameter set can ask FFmpeg to keep sixteen pictures of the largest size that it lets through, far more
/// than the stream announced; with its pictures taken from here, a stream holds no more than an honest one of its
/// announced size would. A picture that finds no room is not decoded, and the first such picture is logged.
///
/// The room is the decoder's own: the host makes the receivers, so their number bounds what all rooms hold, and one
/// receiver's stream never takes another's room. FFmpeg keeps its buffers in a pool and reuses them, so a buffer is
/// charged when the pool makes it and given back when the pool frees it.
///
/// FFmpeg asks for pictures on the decoder's thread, one at a time. The buffers go back from any thread, lock-free, and
/// may outlive the room: what they need of it lives as long as the last of them.
class picture_room {
public:
    /// Room for the pictures that a stream announced at `width` x `height` keeps at most.
    static std::size_t bytes_for(std::int32_t width, std::int32_t height);

    picture_room(const ffmpeg_dynamic_loading& av, std::int32_t width, std::int32_t height);
    ~picture_room();
    picture_room(const picture_room&) = delete;
    picture_room& operator=(const picture_room&) = delete;

    /// Has `context` take its pictures from this room, which must outlive it. Before it opens.
    void serve(AVCodecContext& context);

    /// The buffers that FFmpeg keeps for reuse are freed as soon as no picture holds them: its contexts have gone.
    void let_pool_go();

    std::size_t held() const { return account_->share.held(); }
    std::size_t most() const { return account_->share.most(); }
    /// Pictures that found no room.
    std::int64_t refused() const { return account_->refused.load(std::memory_order_relaxed); }

private:
    /// What the buffers share with the room.
    struct account {
        explicit account(std::size_t most) : share(most, lib::memory::own_room) {}
        lib::memory::budget_share share;
        std::atomic<std::int64_t> refused = 0;
    };
    struct pool_of_size;

    static int get_buffer(AVCodecContext* context, AVFrame* frame, int flags);
    bool lay_out(AVCodecContext& context, AVFrame& frame);
    AVBufferPool* pool_for(std::size_t bytes);
    void note_refused(const AVFrame& frame);

    const ffmpeg_dynamic_loading& av_;
    const std::int32_t announced_width_, announced_height_;
    const std::shared_ptr<account> account_;
    AVBufferPool* pool_ = nullptr;  // of buffers of `pool_bytes_`, the size of the latest pictures
    std::size_t pool_bytes_ = 0;
};

}  // namespace Processing::QEL::Codecs::details
