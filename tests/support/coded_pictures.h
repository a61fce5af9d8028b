#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

// H.264 and HEVC key frames of any size, written bit by bit, for decoders told of a picture larger than they should
// take.
namespace test::coded_pictures {

using bytes = std::vector<std::uint8_t>;

/// A frame as it travels for the formats that begin with the compressed frame header: the header, the payload and the
/// codec's configuration.
inline bytes compressed_frame(const bytes& payload, std::uint32_t fourcc, bool keyframe = true,
                              const bytes& extradata = {}, std::uint16_t sequence = 0) {
    constexpr std::size_t header = 44;
    bytes frame(header + payload.size() + extradata.size());
    const auto store = [&](std::size_t at, std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) frame[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    store(0, header, 4);
    store(4, fourcc, 4);
    store(24, sequence, 2);
    frame[32] = keyframe;
    store(36, payload.size(), 4);
    store(40, extradata.size(), 4);
    std::copy(extradata.begin(), extradata.end(), std::copy(payload.begin(), payload.end(), frame.begin() + header));
    return frame;
}

/// Writes the bits of a NAL unit's payload, and puts the unit in Annex B form.
class bit_writer {
public:
    void bits(std::uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    void bit(bool set) {
        if (used_ == 0) bytes_.push_back(0);
        if (set) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> used_);
        used_ = (used_ + 1) % 8;
    }
    /// Exp-Golomb.
    void ue(std::uint32_t value) {
        const std::uint64_t coded = std::uint64_t{value} + 1;
        int length = 0;
        while ((coded >> length) > 1) ++length;
        bits(0, length);
        bits(coded, length + 1);
    }
    void se(std::int32_t value) { ue(value > 0 ? 2 * static_cast<std::uint32_t>(value) - 1 : -2 * value); }
    void trailing_bits() {
        bit(true);
        while (used_ != 0) bit(false);
    }

    /// A start code, the header and the payload, with the bytes that keep a start code out of the payload.
    void append_unit_to(bytes& stream, std::initializer_list<std::uint8_t> header) const {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), header);
        int zeros = 0;
        for (const std::uint8_t byte : bytes_) {
            if (zeros == 2 && byte <= 3) {
                stream.push_back(3);
                zeros = 0;
            }
            stream.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
    }

private:
    bytes bytes_;
    int used_ = 0;
};

/// A baseline H.264 key frame in Annex B form: its parameter sets and one slice of grey macroblocks, or of the first
/// `coded_rows` rows of them (the rest left for the decoder to conceal). `references` is the most that the stream says
/// it keeps.
inline bytes h264_key_frame(int width, int height, int picture_id = 0, int coded_rows = 1 << 30, int references = 1) {
    bytes stream;
    const int columns = (width + 15) / 16, rows = (height + 15) / 16;

    bit_writer sps;
    sps.bits(66, 8);  // baseline
    sps.bits(0, 8);
    sps.bits(62, 8);  // level 6.2
    sps.ue(0);        // its number
    sps.ue(0);        // four bits of frame number
    sps.ue(2);        // picture order follows decoding order
    sps.ue(static_cast<std::uint32_t>(references));
    sps.bit(false);
    sps.ue(static_cast<std::uint32_t>(columns - 1));
    sps.ue(static_cast<std::uint32_t>(rows - 1));
    sps.bit(true);  // frames only
    sps.bit(true);  // direct 8x8 inference
    const int crop_right = (columns * 16 - width) / 2, crop_bottom = (rows * 16 - height) / 2;
    sps.bit(crop_right != 0 || crop_bottom != 0);
    if (crop_right != 0 || crop_bottom != 0) {
        sps.ue(0);
        sps.ue(static_cast<std::uint32_t>(crop_right));
        sps.ue(0);
        sps.ue(static_cast<std::uint32_t>(crop_bottom));
    }
    sps.bit(false);  // no usability information
    sps.trailing_bits();
    sps.append_unit_to(stream, {0x67});

    bit_writer pps;
    pps.ue(0);
    pps.ue(0);
    pps.bit(false);  // CAVLC
    pps.bit(false);
    pps.ue(0);
    pps.ue(0);
    pps.ue(0);
    pps.bit(false);
    pps.bits(0, 2);
    pps.se(0);
    pps.se(0);
    pps.se(0);
    pps.bit(true);  // the slice may turn the loop filter off
    pps.bit(false);
    pps.bit(false);
    pps.trailing_bits();
    pps.append_unit_to(stream, {0x68});

    bit_writer slice;
    slice.ue(0);  // first macroblock
    slice.ue(7);  // intra, as all slices of the picture
    slice.ue(0);
    slice.bits(0, 4);  // frame number
    slice.ue(static_cast<std::uint32_t>(picture_id));
    slice.bit(false);
    slice.bit(false);
    slice.se(0);
    slice.ue(1);  // no loop filter
    const long macroblocks = static_cast<long>(columns) * std::min(rows, coded_rows);
    for (long i = 0; i < macroblocks; ++i) {
        slice.ue(3);  // 16x16 prediction from the mean, no coefficients
        slice.ue(0);  // chroma from the mean
        slice.se(0);
        slice.bit(true);  // no DC coefficients
    }
    slice.trailing_bits();
    slice.append_unit_to(stream, {0x65});
    return stream;
}

namespace details {

inline void hevc_profile_tier_level(bit_writer& out) {
    out.bits(0, 2);
    out.bit(false);
    out.bits(1, 5);  // main
    out.bits(0x60000000, 32);
    out.bits(0b1001, 4);  // progressive, frames only
    out.bits(0, 44);
    out.bits(186, 8);  // level 6.2
}

}  // namespace details

/// An HEVC key frame in Annex B form: its parameter sets and the start of a slice, whose data is noise. The sides are
/// multiples of 8.
inline bytes hevc_key_frame(int width, int height) {
    bytes stream;

    bit_writer vps;
    vps.bits(0, 4);
    vps.bits(0b11, 2);
    vps.bits(0, 6);
    vps.bits(0, 3);
    vps.bit(true);
    vps.bits(0xffff, 16);
    details::hevc_profile_tier_level(vps);
    vps.bit(false);
    vps.ue(0);
    vps.ue(0);
    vps.ue(0);
    vps.bits(0, 6);
    vps.ue(0);
    vps.bit(false);
    vps.bit(false);
    vps.trailing_bits();
    vps.append_unit_to(stream, {0x40, 0x01});

    bit_writer sps;
    sps.bits(0, 4);
    sps.bits(0, 3);
    sps.bit(true);
    details::hevc_profile_tier_level(sps);
    sps.ue(0);
    sps.ue(1);  // 4:2:0
    sps.ue(static_cast<std::uint32_t>(width));
    sps.ue(static_cast<std::uint32_t>(height));
    sps.bit(false);
    sps.ue(0);
    sps.ue(0);
    sps.ue(0);
    sps.bit(false);
    sps.ue(0);
    sps.ue(0);
    sps.ue(0);
    sps.ue(0);  // coding blocks of 8 to 64
    sps.ue(3);
    sps.ue(0);  // transforms of 4 to 32
    sps.ue(3);
    sps.ue(0);
    sps.ue(0);
    sps.bits(0, 4);
    sps.ue(0);
    sps.bits(0, 5);
    sps.trailing_bits();
    sps.append_unit_to(stream, {0x42, 0x01});

    bit_writer pps;
    pps.ue(0);
    pps.ue(0);
    pps.bits(0, 7);
    pps.ue(0);
    pps.ue(0);
    pps.se(0);
    pps.bits(0, 3);
    pps.se(0);
    pps.se(0);
    pps.bits(0, 10);
    pps.ue(0);
    pps.bits(0, 2);
    pps.trailing_bits();
    pps.append_unit_to(stream, {0x44, 0x01});

    bit_writer slice;
    slice.bit(true);   // the first of the picture
    slice.bit(false);  // earlier pictures may be shown
    slice.ue(0);
    slice.ue(2);  // intra
    slice.se(0);
    slice.trailing_bits();
    std::uint32_t noise = 1;
    for (int i = 0; i < 512; ++i) {
        noise = noise * 1664525U + 1013904223U;
        slice.bits(noise >> 24, 8);
    }
    slice.append_unit_to(stream, {0x26, 0x01});
    return stream;
}

/// The units of an Annex B stream, without their start codes.
inline std::vector<bytes> units_of(const bytes& stream) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= stream.size(); ++i)
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
    std::vector<bytes> units;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0) --end;
        units.emplace_back(stream.begin() + starts[k], stream.begin() + end);
    }
    return units;
}

/// Units, each behind its length in `size` bytes.
inline bytes with_lengths(const std::vector<bytes>& units, int size = 4) {
    bytes stream;
    for (const bytes& unit : units) {
        for (int i = size - 1; i >= 0; --i) stream.push_back(static_cast<std::uint8_t>(unit.size() >> (8 * i)));
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    return stream;
}

/// An avcC or hvcC record of the parameter sets of a key frame written above, for frames whose units each follow their
/// length in four bytes.
inline bytes configuration_record(bool hevc, const bytes& frame) {
    const std::vector<bytes> units = units_of(frame);
    const auto append_unit = [](bytes& to, const bytes& unit) {
        to.insert(to.end(), {static_cast<std::uint8_t>(unit.size() >> 8), static_cast<std::uint8_t>(unit.size())});
        to.insert(to.end(), unit.begin(), unit.end());
    };
    if (!hevc) {
        bytes record{1, 66, 0, 62, 0xff, 0xe1};
        append_unit(record, units.at(0));
        record.push_back(1);
        append_unit(record, units.at(1));
        return record;
    }
    bytes record(23, 0);
    record[0] = 1;
    record[21] = 0x0f;
    record[22] = 3;
    for (std::uint8_t i = 0; i < 3; ++i) {
        record.insert(record.end(), {static_cast<std::uint8_t>(0x20 + i), 0, 1});
        append_unit(record, units.at(i));
    }
    return record;
}

}  // namespace test::coded_pictures
