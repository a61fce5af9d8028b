#include "codecs/vorq/decoder.h"

#include <algorithm>

#include "codecs/vorq/decode/slice_decoder.h"
#include "codecs/vorq/segment.h"
#include "core/api_guard.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

struct slice_job {
    const coded_picture* coded = nullptr;
    int index = 0;
    bool decoded = false;

    void operator()() { decoded = decode_slice(*coded, index); }
};

output_picture field_of(const output_picture& frame, int index) {
    return {frame.format, frame.pixels.field(index), frame.chroma.field(index), frame.alpha.field(index)};
}

}  // namespace

std::unique_ptr<decoder> decoder::create(format_code format, int width, int height, bool use_workers) {
    if (!is_valid_size(width, height)) return nullptr;
    auto created = lib::guarded([&] { return std::unique_ptr<decoder>(new decoder(format, width, height)); });
    if (created && use_workers)
        for (named_worker_ptr& worker : created->workers_) worker = named_worker_create(false, "vrqd");
    return created;
}

bool decoder::decode_frame(std::span<const std::uint8_t> frame, const output_picture& to) {
    const std::optional<frame_header> header = frame_header::read(frame);
    if (!header) return false;
    const std::size_t offset = header->field_offset;
    if (offset == frame_header::one_picture) return decode_slices(*header, frame.subspan(header->size()), height_, to);

    return offset >= header->size() && offset <= frame.size() &&
           decode_slices(*header, frame.first(offset).subspan(header->size()), height_ / 2, field_of(to, 0)) &&
           decode_slices(*header, frame.subspan(offset), height_ / 2, field_of(to, 1));
}

bool decoder::decode_picture(std::span<const std::uint8_t> frame, const output_picture& to) {
    const std::optional<frame_header> header = frame_header::read(frame);
    return header && decode_slices(*header, frame.subspan(header->size()), height_, to);
}

bool decoder::decode_slices(const frame_header& header, std::span<const std::uint8_t> body, int height,
                            const output_picture& to) {
    if (!to.pixels.data || (to.format == output_format::p216 && !to.chroma.data)) return false;

    const coded_picture coded{header, format_, width_, height, body, to};
    std::array<slice_job, standard_slices> jobs;
    for (int i = 0; i < standard_slices; ++i) {
        jobs[i] = {&coded, i};
        named_worker_post_or_run(workers_[i].get(), jobs[i]);
    }
    for (const named_worker_ptr& worker : workers_) named_worker_wait(worker.get());
    return std::ranges::all_of(jobs, &slice_job::decoded);
}

}  // namespace Processing::QEL::Codecs::details::vorq
