#include "recv/sync/frame_sync_resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <new>

namespace qel::reference::recv {
namespace {

constexpr int quality = 5;
constexpr std::uint32_t initial_rate = 48'000;
constexpr std::int64_t greatest_ratio = 256;

/// A filter that gets shorter releases the input that it no longer needs as history.
constexpr std::int64_t released_history = 128;

/// speexdsp keeps its position between samples as a fraction over the ratio's reduced denominator. A ratio such as 1/1
/// would round that position away, with a click, and a denominator above 16 bits overflows when it is carried over. So
/// every ratio is given over one prime.
constexpr std::uint32_t denominator = 65'521;

}  // namespace

frame_sync_resampler::frame_sync_resampler()
    : state_(speex_resampler_init(1, initial_rate, initial_rate, quality, nullptr), speex_resampler_destroy) {
    if (!state_) throw std::bad_alloc();
}

bool frame_sync_resampler::supports(std::int64_t input_rate, std::int64_t output_rate) {
    return input_rate > 0 && input_rate <= output_rate * greatest_ratio && output_rate <= input_rate * greatest_ratio;
}

std::int64_t frame_sync_resampler::output_bound(std::int64_t samples, std::int64_t input_rate,
                                                std::int64_t output_rate) {
    return (samples + released_history) * output_rate / input_rate + 2;
}

void frame_sync_resampler::set_rates(std::int64_t input_rate, std::int64_t output_rate) {
    auto numerator = static_cast<std::uint32_t>((input_rate * denominator + output_rate / 2) / output_rate);
    if (numerator % denominator == 0) ++numerator;
    if (speex_resampler_set_rate_frac(state_.get(), numerator, denominator, numerator, denominator) !=
        RESAMPLER_ERR_SUCCESS)
        throw std::bad_alloc();
}

std::size_t frame_sync_resampler::process(std::span<const float> input, std::span<float> output) {
    auto taken = static_cast<std::uint32_t>(input.size());
    auto written = static_cast<std::uint32_t>(output.size());
    // Silence is filtered too: speexdsp has no other way to keep this channel's position in step with the others.
    speex_resampler_process_float(state_.get(), 0, input.data(), &taken, output.data(), &written);
    if (std::ranges::all_of(input, [](float sample) { return sample == 0; })) std::fill_n(output.data(), written, 0.0F);
    return written;
}

}  // namespace qel::reference::recv
