#include "codecs/vorq/encode/frame_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

#include "codecs/vorq/segment.h"
#include "codecs/vorq/slice_turns.h"
#include "core/api_guard.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

/// Puts a slice, coded in place or in a buffer of its own, at `at` in `output`, and moves `at` past it. False when it
/// doesn't fit or its length can't tell its size.
bool place(const encoder_slice& slice, std::span<std::uint8_t> output, std::size_t& at) {
    if (!slice.is_valid() || at > output.size() || slice.bytes().size() > output.size() - at) return false;
    if (slice.bytes().data() != output.data() + at) std::ranges::copy(slice.bytes(), output.data() + at);
    at += slice.bytes().size();
    return true;
}

constexpr int max_slices = 64;

std::vector<encoder_slice> make_slices(const encoder_settings& settings, edge_padding padding, std::size_t workers) {
    const int rows = macroblocks_covering(settings.height);
    std::vector<encoder_slice> slices;
    if (settings.extended) {
        const std::size_t runs = workers * runs_per_job;
        const auto count = static_cast<int>(std::clamp<std::size_t>(runs, 1, std::min(rows, max_slices)));
        for (int i = 0; i < count; ++i)
            slices.emplace_back(settings, slice_plan{rows * i / count, rows * (i + 1) / count});
        return slices;
    }

    // No decoder reads an edge column of one pixel; only `encoder` writes it all the same.
    const bool cut = settings.width % macroblock_size >= (padding == edge_padding::grey ? 2 : 1);
    for (int i = 0; i < standard_slices; ++i)
        slices.emplace_back(settings, slice_plan{i, rows, standard_slices, cut && i == standard_slices - 1});
    return slices;
}

}  // namespace

std::unique_ptr<frame_writer> frame_writer::create(const encoder_settings& settings, edge_padding padding,
                                                   std::span<const named_worker_ptr> workers) {
    if (!is_valid_size(settings.width, settings.height) || !can_code(settings.input, settings.format)) return nullptr;
    return lib::guarded([&] { return std::unique_ptr<frame_writer>(new frame_writer(settings, padding, workers)); });
}

frame_writer::frame_writer(const encoder_settings& settings, edge_padding padding,
                           std::span<const named_worker_ptr> workers)
    : settings_(settings),
      padding_(padding),
      workers_(workers),
      slices_(make_slices(settings, padding, workers.size())),
      quantiser_(settings.quality, settings.short_dc && settings.extended) {}

std::size_t frame_writer::write_progressive(const picture& source, std::span<std::uint8_t> output) {
    const source_picture whole(source, settings_, padding_);
    if (!whole.is_complete()) return 0;
    return start_frame(output, code_first_picture(whole, output, header().size()), offset::one_picture);
}

std::size_t frame_writer::write_interlaced(const picture& source, std::span<std::uint8_t> output) {
    const source_picture whole(source, settings_, padding_);
    if (!whole.is_complete() || settings_.extended) return 0;
    const std::size_t first_end =
        start_frame(output, code_first_picture(whole.field(0), output, header().size()), offset::end_of_field);
    if (first_end == 0) return 0;
    return code_slices(whole.field(1), output, first_end);
}

std::size_t frame_writer::write_field(const picture& source, std::span<std::uint8_t> output, int field) {
    const source_picture whole(source, settings_, padding_);
    if (!whole.is_complete()) return 0;
    const std::size_t end =
        field == 0 ? code_first_picture(whole, output, header().size()) : code_slices(whole, output, header().size());
    return start_frame(output, end, field == 0 ? offset::end_of_field : offset::one_picture);
}

std::size_t frame_writer::code_first_picture(const source_picture& source, std::span<std::uint8_t> output,
                                             std::size_t at) {
    if (pending_quality_) quantiser_.set_quality(*pending_quality_);
    const auto frame_size = [this] { return static_cast<std::int64_t>(header().size() + slices_size()); };

    std::size_t end = code_slices(source, output, at);
    const std::optional<int> lower = rate_.retry_quality(frame_size(), quantiser_.quality());
    if (lower && quantiser_.set_quality(*lower)) end = code_slices(source, output, at);
    pending_quality_ = rate_.next_quality(frame_size(), quantiser_.quality());
    return end;
}

std::size_t frame_writer::code_slices(const source_picture& source, std::span<std::uint8_t> output, std::size_t at) {
    return workers_.empty() ? code_in_place(source, output, at) : code_on_workers(source, output, at);
}

// This saves copying the frame; where workers code slices side by side, none knows where its own begins.
std::size_t frame_writer::code_in_place(const source_picture& source, std::span<std::uint8_t> output, std::size_t at) {
    bool fits = true;
    for (encoder_slice& slice : slices_) {
        slice.encode(source, quantiser_,
                     fits ? output.subspan(std::min(at, output.size())) : std::span<std::uint8_t>());
        fits = fits && place(slice, output, at);
    }
    return fits ? at : 0;
}

std::size_t frame_writer::code_on_workers(const source_picture& source, std::span<std::uint8_t> output,
                                          std::size_t at) {
    const std::size_t count = slices_.size();
    std::array<std::atomic<bool>, max_slices> taken{}, coded{};
    const auto code_from = [&](std::size_t first) {
        code_untaken_slices(std::span(taken).first(count), first, [&](std::size_t index) {
            // Even a slice that threw is marked, or the calling thread would wait for it for ever.
            lib::guarded([&] { slices_[index].encode(source, quantiser_); });
            coded[index].store(true, std::memory_order_release);
            coded[index].notify_all();
        });
    };
    const auto make_job = [&](std::size_t first) { return [&code_from, first] { code_from(first); }; };
    std::array<std::optional<decltype(make_job(0))>, max_slices> jobs;

    // Each job starts at its own share of the slices, and goes on with any that are left.
    const auto workers = workers_.first(std::min(workers_.size(), count));
    for (std::size_t i = 0; i < workers.size(); ++i)
        named_worker_post_or_run(workers[i].get(), jobs[i].emplace(make_job(i * count / workers.size())));

    // Then this thread codes what no worker has begun, and copies each slice as soon as it is coded, while the last
    // ones are still being coded.
    code_from(0);
    bool fits = true;
    for (std::size_t i = 0; i < count && fits; ++i) {
        coded[i].wait(false, std::memory_order_acquire);
        fits = place(slices_[i], output, at);
    }
    // The jobs use `taken` and `coded` until they return.
    for (const named_worker_ptr& worker : workers) named_worker_wait(worker.get());
    return fits ? at : 0;
}

std::size_t frame_writer::start_frame(std::span<std::uint8_t> output, std::size_t end, offset meaning) const {
    if (end == 0) return 0;
    frame_header start = header();
    if (meaning == offset::end_of_field && !settings_.extended) {
        if (end > max_length) return 0;
        start.field_offset = static_cast<std::uint32_t>(end);
    }
    start.write(output, settings_.width, settings_.height, settings_.format);
    return end;
}

frame_header frame_writer::header() const {
    return {.quality = quantiser_.quality(), .extended = settings_.extended, .short_dc = quantiser_.short_dc()};
}

std::size_t frame_writer::slices_size() const {
    std::size_t size = 0;
    for (const encoder_slice& slice : slices_) size += slice.bytes().size();
    return size;
}

}  // namespace Processing::QEL::Codecs::details::vorq
