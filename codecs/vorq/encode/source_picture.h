#pragma once

#include <span>

#include "codecs/vorq/encode/edge_padding.h"
#include "codecs/vorq/encoder.h"
#include "codecs/vorq/strip.h"

namespace Processing::QEL::Codecs::details::vorq {

/// Whether there are loaders for the pair.
bool can_code(input_format input, format_code format);

/// A picture or field to be coded, from which any number of threads load strips.
class source_picture {
public:
    source_picture(const picture& source, const encoder_settings& settings, edge_padding padding);

    /// The even (0) or odd (1) lines of a picture of twice the settings' height.
    source_picture field(int index) const;

    /// False when a plane that would be read is null.
    bool is_complete() const;

    /// Fills the macroblocks that cover `area`, at most a strip, and reads nothing outside the picture.
    void load(region area, sample_strip& to) const;

private:
    picture planes_at(int x, int y) const;
    void load_narrow(const picture& from, region area, sample_strip& to) const;

    picture source_;
    encoder_settings settings_;
    edge_padding padding_;
    bool last_pair_cut_;  ///< a UYVY line of odd width ends after the U and the Y of its last pixel
};

}  // namespace Processing::QEL::Codecs::details::vorq
