/*
 * Wraps a frame writer that is set up for half-height pictures, so that a frame is coded as
 * fields. Amounts given per frame are halved on their way to the writer's rate control. The sizes
 * that the writer returns pass through one helper, which adds the trailer or gives 0.
 */
#include "codecs/vorq/encoder_slices.h"

#include <algorithm>

#include "codecs/vorq/encode/frame_writer.h"
#include "core/api_guard.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

constexpr std::size_t trailer_size = 4;

std::size_t with_trailer(std::span<std::uint8_t> output, std::size_t size) {
    // The subtraction is unsigned and relies on `size` being no larger than the output. With 1000
    // bytes of room, a frame of 997 leaves 3, too few for the trailer, and gives 0.
    if (size == 0 || output.size() - size < trailer_size) return 0;
    std::ranges::fill(output.subspan(size, trailer_size), 0);
    return size + trailer_size;
}

}  // namespace

std::unique_ptr<encoder_slices> encoder_slices::create(format_code format, int width, int height, int quality,
                                                       std::span<const named_worker_ptr> workers) {
    auto created = lib::guarded([] { return std::unique_ptr<encoder_slices>(new encoder_slices); });
    if (!created) return nullptr;
    if (workers.empty()) {
        for (named_worker_ptr& worker : created->own_workers_) worker = named_worker_create(false, "vrqc");
        // The span points into the object on the heap, so it stays valid when the `unique_ptr` is
        // moved.
        workers = created->own_workers_;
    }
    const encoder_settings settings{width, height / 2, input_format::uyva, format, quality};
    created->writer_ = frame_writer::create(settings, edge_padding::grey, workers);
    return created->writer_ ? std::move(created) : nullptr;
}

encoder_slices::encoder_slices() = default;

encoder_slices::~encoder_slices() = default;

void encoder_slices::set_frame_budget(int bytes) {
    // A target that comes from the budget replaces the one in force, so it would undo thresholds
    // set earlier.
    if (const auto target = writer_->rate().set_budget(bytes / 2)) writer_->rate().set_target(*target);
}

void encoder_slices::set_rate_thresholds(int target_bytes) { writer_->rate().set_target(target_bytes / 2); }

std::size_t encoder_slices::encode_interlaced(const picture& source, std::span<std::uint8_t> output) {
    return with_trailer(output, writer_->write_interlaced(source, output));
}

std::size_t encoder_slices::encode_field(const picture& source, std::span<std::uint8_t> output, int field) {
    return with_trailer(output, writer_->write_field(source, output, field));
}

}  // namespace Processing::QEL::Codecs::details::vorq
