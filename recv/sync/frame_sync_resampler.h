#pragma once

#include <cstdint>
#include <memory>
#include <span>

struct SpeexResamplerState_;

namespace qel::reference::recv {

/// Resamples one channel at a ratio that may change between blocks without a break in the sound.
class frame_sync_resampler {
public:
    /// Throws `std::bad_alloc`, as does `set_rates`.
    frame_sync_resampler();

    /// The filter's length and the output's grow with the ratio, so rates from a peer need a bound.
    static bool supports(std::int64_t input_rate, std::int64_t output_rate);

    /// Room for all that `process` can make of so many samples.
    static std::int64_t output_bound(std::int64_t samples, std::int64_t input_rate, std::int64_t output_rate);

    void set_rates(std::int64_t input_rate, std::int64_t output_rate);

    /// Returns how many samples it wrote. Silent input gives silence.
    std::size_t process(std::span<const float> input, std::span<float> output);

private:
    std::unique_ptr<SpeexResamplerState_, void (*)(SpeexResamplerState_*)> state_;
};

}  // namespace qel::reference::recv
