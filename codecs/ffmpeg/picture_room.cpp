#include "codecs/ffmpeg/picture_room.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "codecs/picture_limit.h"
#include "core/api_guard.h"
#include "core/log/logger.h"

namespace Processing::QEL::Codecs::details {
namespace {

/// The most pictures that the highest levels of H.264 and HEVC let a stream keep for reference, and the most pixels
/// that those may take together: a stream of 8192x4320 keeps six.
constexpr std::int64_t most_references = 16;
constexpr std::int64_t most_reference_pixels = std::int64_t{6} * 35'651'584;

/// Beside its references FFmpeg holds the picture being decoded and the one handed out, and a configuration that is
/// replaced gives up its last pictures while the next one decodes.
constexpr std::int64_t pictures_beside_references = 4;

/// The deepest pictures that FFmpeg decodes these streams into: 4:4:4 with 16 bits a sample.
constexpr std::int64_t most_bytes_per_pixel = 6;

/// Each plane starts on a boundary that the widest vector instructions of any processor accept, and every row too.
constexpr std::size_t plane_alignment = 64;

/// Vector loops may read a little beyond the last row of a plane.
constexpr std::size_t tail_padding = 2 * plane_alignment;

/// FFmpeg pads a picture's sides for its blocks and edges.
std::int64_t padded(std::int32_t side) { return (std::int64_t{std::max(side, 1)} + 63) / 64 * 64 + 64; }

std::size_t round_up(std::size_t bytes, std::size_t step) { return (bytes + step - 1) / step * step; }

/// Where each plane of a picture lies in its one buffer.
struct picture_layout {
    std::array<int, 4> line_sizes{};
    std::array<std::size_t, 4> offsets{};
    std::size_t bytes = 0;
};

/// The layout that FFmpeg asks for, as its context says for its codec: sides rounded up for its blocks, and rows of a
/// length that suits its vector loops. Nothing for a format that has no planes in memory.
std::optional<picture_layout> layout_of(const ffmpeg_dynamic_loading& av, AVCodecContext& context,
                                        const AVFrame& frame) {
    int width = frame.width, height = frame.height;
    std::array<int, AV_NUM_DATA_POINTERS> alignment{};
    av.avcodec_align_dimensions2(&context, &width, &height, alignment.data());
    const auto format = static_cast<AVPixelFormat>(frame.format);

    picture_layout layout;
    // Widening by the lowest bit of the width makes every row a multiple of a power of two within a few steps.
    for (int attempt = 0;; ++attempt) {
        if (attempt == 16 || width <= 0 || av.av_image_fill_linesizes(layout.line_sizes.data(), format, width) < 0)
            return std::nullopt;
        const bool aligned = std::ranges::all_of(std::array{0, 1, 2, 3}, [&](int plane) {
            const int step = std::max(alignment[plane], static_cast<int>(plane_alignment));
            return layout.line_sizes[plane] % step == 0;
        });
        if (aligned) break;
        width += width & -width;
    }

    std::array<std::ptrdiff_t, 4> strides{};
    std::ranges::copy(layout.line_sizes, strides.begin());
    std::array<std::size_t, 4> sizes{};
    if (av.av_image_fill_plane_sizes(sizes.data(), format, height, strides.data()) < 0) return std::nullopt;
    for (std::size_t plane = 0; plane < sizes.size(); ++plane) {
        layout.offsets[plane] = layout.bytes;
        if (sizes[plane] > std::numeric_limits<std::size_t>::max() / 2 - layout.bytes) return std::nullopt;
        layout.bytes += round_up(sizes[plane], plane_alignment);
    }
    layout.bytes += tail_padding;
    return layout;
}

}  // namespace

void picture_room::let_pool_go() {
    if (pool_) av_.av_buffer_pool_uninit(&pool_);
    pool_bytes_ = 0;
}

/// A pool of FFmpeg's for buffers of one size, and what its buffers need to give their bytes back.
struct picture_room::pool_of_size {
    std::shared_ptr<picture_room::account> account;
    std::size_t bytes;

    static AVBufferRef* allocate(void* opaque, std::size_t bytes) {
        auto& pool = *static_cast<pool_of_size*>(opaque);
        if (!pool.account->share.try_take(bytes)) return nullptr;
        // Fresh buffers may reach the host before every part has been decoded, so they hold nothing of earlier data.
        auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(plane_alignment, round_up(bytes, plane_alignment)));
        AVBufferRef* buffer = data ? pool.av->av_buffer_create(data, bytes, release, &pool, 0) : nullptr;
        if (buffer) {
            std::memset(data, 0, bytes);
            return buffer;
        }
        std::free(data);
        pool.account->share.give_back(bytes);
        return nullptr;
    }

    static void release(void* opaque, std::uint8_t* data) {
        auto& pool = *static_cast<pool_of_size*>(opaque);
        std::free(data);
        pool.account->share.give_back(pool.bytes);
    }

    /// Once the pool's last buffer has gone.
    static void forget(void* opaque) { delete static_cast<pool_of_size*>(opaque); }

    const ffmpeg_dynamic_loading* av;
};

std::size_t picture_room::bytes_for(std::int32_t width, std::int32_t height) {
    const std::int64_t announced =
        std::min(std::int64_t{std::max(width, 1)} * std::max(height, 1), largest_picture_pixels);
    const std::int64_t pictures =
        std::min(most_references, most_reference_pixels / announced) + pictures_beside_references;
    const std::int64_t pixels = std::min(padded(width) * padded(height), padded(8192) * padded(4320));
    const auto bytes = static_cast<std::uint64_t>(pictures * pixels * most_bytes_per_pixel);
    return static_cast<std::size_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::size_t>::max()));
}

picture_room::picture_room(const ffmpeg_dynamic_loading& av, std::int32_t width, std::int32_t height)
    : av_(av),
      announced_width_(width),
      announced_height_(height),
      account_(std::make_shared<account>(bytes_for(width, height))) {}

picture_room::~picture_room() { let_pool_go(); }

void picture_room::serve(AVCodecContext& context) {
    context.opaque = this;
    context.get_buffer2 = get_buffer;
}

int picture_room::get_buffer(AVCodecContext* context, AVFrame* frame, int flags) {
    auto& room = *static_cast<picture_room*>(context->opaque);
    if (!(context->codec->capabilities & AV_CODEC_CAP_DR1))
        return room.av_.avcodec_default_get_buffer2(context, frame, flags);
    if (lib::guarded([&] { return room.lay_out(*context, *frame); })) return 0;
    room.note_refused(*frame);
    return AVERROR(ENOMEM);
}

bool picture_room::lay_out(AVCodecContext& context, AVFrame& frame) {
    const std::optional<picture_layout> layout = layout_of(av_, context, frame);
    AVBufferPool* const pool = layout ? pool_for(layout->bytes) : nullptr;
    AVBufferRef* const buffer = pool ? av_.av_buffer_pool_get(pool) : nullptr;
    if (!buffer) return false;

    frame.buf[0] = buffer;
    for (std::size_t plane = 0; plane < layout->line_sizes.size(); ++plane) {
        const int line_size = layout->line_sizes[plane];
        frame.linesize[plane] = line_size;
        frame.data[plane] = line_size > 0 ? buffer->data + layout->offsets[plane] : nullptr;
    }
    frame.extended_data = frame.data;
    return true;
}

// Pictures change size only with the stream's configuration. The old pool is freed once its last picture has gone.
AVBufferPool* picture_room::pool_for(std::size_t bytes) {
    if (pool_ && bytes == pool_bytes_) return pool_;
    let_pool_go();
    auto* sized = new (std::nothrow) pool_of_size{account_, bytes, &av_};
    pool_ = sized ? av_.av_buffer_pool_init2(bytes, sized, pool_of_size::allocate, pool_of_size::forget) : nullptr;
    if (!pool_) delete sized;
    pool_bytes_ = pool_ ? bytes : 0;
    return pool_;
}

void picture_room::note_refused(const AVFrame& frame) {
    if (account_->refused.fetch_add(1, std::memory_order_relaxed) != 0) return;
    lib::guarded([&] {
        config::logger::get("ffmpeg")->write(
            config::log_level::warning,
            "Dropping a picture of %dx%d: the pictures that FFmpeg keeps of a stream announced at %dx%d hold %zu of "
            "the %zu bytes that they may take",
            frame.width, frame.height, announced_width_, announced_height_, held(), most());
    });
}

}  // namespace Processing::QEL::Codecs::details
