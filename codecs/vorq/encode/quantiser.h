#pragma once

#include <array>
#include <cstdint>

namespace Processing::QEL::Codecs::details::vorq {

/// The nearest quality in use that is no finer: the even ones from 52 to 98, and 93, 95, 97 and 99.
int snap_quality(int quality);

/// The Q15 reciprocals of the coefficients' steps, in raster order.
struct alignas(16) scale_table : std::array<std::int16_t, 64> {};

/// An encoder's quality and what follows from it.
class quantiser {
public:
    /// The lowest quality that `set_quality` takes.
    static constexpr int min_request = 51;
    static constexpr int max_quality = 99;

    quantiser(int quality, bool short_dc_allowed);

    /// Ignores a request outside 51 to 99. Returns whether the quality changed.
    bool set_quality(int requested);

    int quality() const { return quality_; }
    bool short_dc() const { return short_dc_; }
    const scale_table& scales() const { return scales_; }

private:
    scale_table scales_;
    int quality_ = 0;
    bool short_dc_allowed_;
    bool short_dc_;
};

}  // namespace Processing::QEL::Codecs::details::vorq
