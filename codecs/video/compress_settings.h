#pragma once

#include <cstdint>
#include <optional>

namespace Processing::QEL::Codecs::details::video_codec_impl::vorq {

/// What a picture's metadata asks of the compressor:
/// `<compress><FourCC>VRQ2</FourCC><Q>75</Q><version>1</version></compress>`.
struct compress_settings {
    /// As the flavour, for "VRQ": it is chosen by the picture.
    static constexpr std::uint32_t automatic = 0xFFFFFFFF;

    std::uint32_t flavour = 0;   ///< "VRQ0", "VRQ2", "VRQ3", "VRQ7" or `automatic`
    std::optional<int> quality;  ///< 50 to 99; without one it follows the target bit rate
    int version = 0;             ///< 1 makes progressive pictures travel as two fields; stays until it is given anew

    /// False, with nothing changed, unless `metadata` has the element and that names a flavour. It may be null.
    bool parse_settings(const char* metadata);
};

}  // namespace Processing::QEL::Codecs::details::video_codec_impl::vorq
