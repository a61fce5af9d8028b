/*
 * Passes the public calls on to a frame writer, which does the coding and owns the rate control.
 */
#include "codecs/vorq/encoder.h"

#include <utility>

#include "codecs/vorq/encode/frame_writer.h"
#include "core/api_guard.h"

namespace Processing::QEL::Codecs::details::vorq {

std::unique_ptr<encoder> encoder::create(const encoder_settings& settings, std::span<const named_worker_ptr> workers) {
    auto writer = frame_writer::create(settings, edge_padding::by_input, workers);
    if (!writer) return nullptr;
    // The constructor is private, which rules out std::make_unique.
    return lib::guarded([&] { return std::unique_ptr<encoder>(new encoder(std::move(writer))); });
}

encoder::encoder(std::unique_ptr<frame_writer> writer) : writer_(std::move(writer)) {}

// Defined here because the header only declares frame_writer, and unique_ptr needs the complete
// type to delete it.
encoder::~encoder() = default;

// Before any thresholds are set this only stores the budget. With a target of 2000 in force, a
// budget of 1200 gives 900, so the target becomes 1800 while the thresholds are built on 1000.
// That also restarts the average.
void encoder::set_frame_budget(int bytes) {
    // The budget caps the thresholds, so the doubled target shows only in the steps taken between the innermost two.
    if (const auto target = writer_->rate().set_budget(bytes)) writer_->rate().set_target(2 * *target);
}

void encoder::set_rate_thresholds(int target_bytes) { writer_->rate().set_target(target_bytes); }

std::size_t encoder::encode_progressive(const picture& source, std::span<std::uint8_t> output) {
    return writer_->write_progressive(source, output);
}

std::size_t encoder::encode_interlaced(const picture& source, std::span<std::uint8_t> output) {
    return writer_->write_interlaced(source, output);
}

std::size_t encoder::encode_field(const picture& source, std::span<std::uint8_t> output, int field) {
    return writer_->write_field(source, output, field);
}

}  // namespace Processing::QEL::Codecs::details::vorq
