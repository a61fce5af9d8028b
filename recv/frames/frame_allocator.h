#pragma once

#include <mutex>
#include <vector>

#include "core/memory/allocator.h"
#include "recv/frames/buffer_layout.h"

namespace qel::reference::recv {

/// What a receiver's pool keeps of the buffers that the host gave back: two 1920 x 1080 UYVY pictures, enough to serve
/// a stream at frame rate without the system allocator, and little to keep once a sender of huge frames has gone.
inline constexpr std::size_t most_cached_frame_bytes = std::size_t{8} << 20;

/// The buffers of one handle's video or audio frames, from a pool or from the host's hooks. Each goes back the way it
/// came, even after the hooks have changed. Any thread may call it; the hooks run one at a time.
template <class Record>
class recv_frame_allocator {
public:
    using allocate_hook = bool (*)(void* context, Record* frame);
    using release_hook = bool (*)(void* context, const Record* frame);

    recv_frame_allocator() = default;

    /// Releases the buffers that are still out.
    ~recv_frame_allocator();

    /// Null for either hook restores the pool.
    void set_hooks(void* context, allocate_hook allocate, release_hook release);

    /// Sets the frame's data pointer, and the stride of an uncompressed one. False when its format is unusable, there
    /// is no memory or the host's stride is too small.
    bool allocate_frame(Record& frame);

    /// False, and nothing happens, when the frame's buffer is not one that is out.
    bool free_frame(const Record& frame);

    /// The bytes of the buffer that the pool gives a frame of this format; nothing when it has none for it.
    static std::optional<std::size_t> buffer_size(const Record& format);

private:
    struct hooks {
        void* context;
        allocate_hook allocate;
        release_hook release;
    };

    struct loan {
        std::uint8_t* data;
        hooks from;
    };

    hooks pool_hooks();

    /// The caller holds `mutex_`.
    bool note_loan(const loan& made) noexcept;

    memory::allocator pool_{most_cached_frame_bytes};

    std::mutex mutex_;  // guards what follows, and is held while a hook runs
    hooks hooks_ = pool_hooks();
    std::vector<loan> outstanding_;
};

using video_allocator = recv_frame_allocator<video_record>;
using audio_allocator = recv_frame_allocator<audio_record>;

}  // namespace qel::reference::recv
