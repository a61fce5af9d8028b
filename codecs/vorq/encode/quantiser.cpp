#include "codecs/vorq/encode/quantiser.h"

#include <algorithm>

#include "codecs/vorq/macroblock.h"
#include "codecs/vorq/tables.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

constexpr int min_quality = 52;

/// Below this quality only every second one is in use.
constexpr int first_fine_quality = 92;

// Between these two short DC stays as it is, so that a wavering quality doesn't make flat areas flicker.
constexpr int short_dc_on_below = 89, short_dc_off_above = 91;

constexpr int unity = 1 << 15;

}  // namespace

int snap_quality(int quality) {
    quality = std::clamp(quality, min_quality, quantiser::max_quality);
    return quality < first_fine_quality ? quality & ~1 : quality;
}

quantiser::quantiser(int quality, bool short_dc_allowed)
    : short_dc_allowed_(short_dc_allowed), short_dc_(short_dc_allowed) {
    set_quality(snap_quality(quality));
}

bool quantiser::set_quality(int requested) {
    if (requested < min_request || requested > max_quality || snap_quality(requested) == quality_) return false;
    quality_ = snap_quality(requested);
    if (quality_ > short_dc_off_above) short_dc_ = false;
    if (quality_ < short_dc_on_below) short_dc_ = short_dc_allowed_;

    scales_[0] = short_dc_ ? unity >> short_dc_shift : unity - 1;
    for (std::size_t i = 1; i < scales_.size(); ++i) {
        const int sixteenths = intra_matrix[i] * (100 - quality_);
        scales_[i] = static_cast<std::int16_t>(std::min((16 * unity + sixteenths / 2) / sixteenths, unity - 1));
    }
    return true;
}

}  // namespace Processing::QEL::Codecs::details::vorq
