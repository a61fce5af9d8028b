#include "codecs/vorq/decoder.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <span>

#include "codecs/vorq/decode/slice_decoder.h"
#include "codecs/vorq/segment.h"
#include "core/api_guard.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

/// The job of the thread that asks for the picture, after those of the four workers.
constexpr int calling_thread = standard_slices;

/// The slices of one picture, shared by the jobs of the four workers and of the calling thread, each of which decodes
/// every slice that no other has taken.
struct slice_jobs {
    const coded_picture& coded;
    const int count = slice_count(coded);
    std::array<std::atomic<bool>, most_slices> taken{};
    std::array<bool, calling_thread + 1> decoded{};

    /// A worker's job starts at its own quarter of the picture; the calling thread's at the first quarter, which it
    /// reaches before any worker has woken.
    void decode_from(int job) {
        const int first = job == calling_thread ? 0 : job * count / standard_slices;
        decoded[job] = lib::guarded([&] { return decode_untaken_slices(coded, std::span(taken).first(count), first); });
    }

    bool all_decoded() const { return std::ranges::all_of(decoded, std::identity{}); }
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
    slice_jobs slices{coded};
    const auto make_job = [&slices](int job) { return [&slices, job] { slices.decode_from(job); }; };
    std::array<std::optional<decltype(make_job(0))>, standard_slices> jobs;
    for (int i = 0; i < standard_slices; ++i) named_worker_post_or_run(workers_[i].get(), jobs[i].emplace(make_job(i)));
    slices.decode_from(calling_thread);
    for (const named_worker_ptr& worker : workers_) named_worker_wait(worker.get());
    return slices.all_decoded();
}

}  // namespace Processing::QEL::Codecs::details::vorq
