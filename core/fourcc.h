/*
 * Builds four-character codes at compile time and names the formats with them, so that they
 * compare as plain integers and can serve as case labels. The case of the letters counts: H264 and
 * h264 are different values, the second for the low-quality stream.
 */
#pragma once

#include <cstdint>
#include <initializer_list>

#include "QELlib.h"

/// Every pixel, sample and codec format that the library knows.
namespace fourcc {

// Binds only to four characters and their terminating NUL, so a literal of another length does not
// compile. A three-letter code is therefore padded with a blank, as in "BGR ".
constexpr std::uint32_t of(const char (&code)[5]) { return QELLIB_FOURCC(code[0], code[1], code[2], code[3]); }

// Compares the listed codes one after another; an empty list gives false.
constexpr bool is_one_of(std::uint32_t code, std::initializer_list<std::uint32_t> codes) {
    for (const std::uint32_t listed : codes)
        if (listed == code) return true;
    return false;
}

// Uncompressed video.
inline constexpr std::uint32_t UYVY = of("UYVY"), UYVA = of("UYVA"), YUY2 = of("YUY2"), AYUV = of("AYUV");
inline constexpr std::uint32_t P216 = of("P216"), PA16 = of("PA16"), V210 = of("V210");
inline constexpr std::uint32_t NV12 = of("NV12"), I420 = of("I420"), YV12 = of("YV12");
inline constexpr std::uint32_t BGRA = of("BGRA"), BGRX = of("BGRX"), RGBA = of("RGBA"), RGBX = of("RGBX");
inline constexpr std::uint32_t BGR = of("BGR "), RGB = of("RGB ");  // B, G, R, unused; and B, G, R
inline constexpr std::uint32_t NV16 = of("NV16"), NV24 = of("NV24");
inline constexpr std::uint32_t YA20 = of("YA20"), YA22 = of("YA22"), YA44 = of("YA44");

// Compressed video.
inline constexpr std::uint32_t VRQ0 = of("VRQ0"), VRQ2 = of("VRQ2"), VRQ3 = of("VRQ3"), VRQ4 = of("VRQ4");
inline constexpr std::uint32_t VRQ7 = of("VRQ7"), VRQ9 = of("VRQ9");
inline constexpr std::uint32_t H264 = of("H264"), HEVC = of("HEVC"), A264 = of("A264"), AEVC = of("AEVC");
inline constexpr std::uint32_t VP90 = of("VP90"), M2V1 = of("M2V1");

// Compressed video of the low-quality stream.
inline constexpr std::uint32_t vrq0 = of("vrq0"), vrq2 = of("vrq2"), vrq7 = of("vrq7");
inline constexpr std::uint32_t h264 = of("h264"), hevc = of("hevc"), a264 = of("a264"), aevc = of("aevc");

// Audio.
inline constexpr std::uint32_t FLTp = of("FLTp"), fowt = of("fowt"), Opus = of("Opus");
inline constexpr std::uint32_t sowt = of("sowt"), PCMp = of("PCMp");
// The one constant whose value comes straight from the public header and not from four letters
// here.
inline constexpr std::uint32_t AAC = QELlib_FourCC_audio_type_AAC;

}  // namespace fourcc
