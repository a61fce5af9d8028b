/*
 * Finds the largest picture that the sequence parameter sets in a configuration or a frame
 * describe, parsing each set just far enough to reach its size. `read_configuration` tells a
 * record with lengths from plain start codes, `most_pixels_in` cuts bytes into units, and
 * `pixels_of` sends sequence parameter sets to the parser for their coding, which reads through
 * `payload_bits`. Sizes travel back up as a maximum, while an unreadable set ends the whole walk
 * with nothing, so that it can't pass for 0. None of this changes the reader: a configuration's
 * length size counts for frames only after `adopt`.
 */
#include "codecs/ffmpeg/parameter_sets.h"

#include <algorithm>
#include <cstring>

namespace Processing::QEL::Codecs::details {
namespace {

/// The bits of a unit's payload, past the bytes that keep start codes out of it. Reading past the end gives zeros and
/// marks the reader as failed.
class payload_bits {
public:
    explicit payload_bits(buffer_view unit) : bytes_(unit) {}

    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 1 | bit();
        return value;
    }
    void skip(int count) {
        for (int i = 0; i < count; ++i) bit();
    }

    // Counts zeros up to the first one bit, then reads as many bits again: 00101 gives 2 zeros, so
    // 3 + 1 = 4. At most 31 zeros are accepted, which keeps the result within 32 bits. The test of
    // `ok_` ends the loop at the end of the data, where `bit` returns zeros forever.
    std::uint32_t exp_golomb() {
        int zeros = 0;
        while (bit() == 0 && ok_)
            if (++zeros > 31) return fail();
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
    }
    // Codes alternate in sign: 1, 2, 3, 4 become 1, -1, 2, -2.
    std::int64_t signed_exp_golomb() {
        const std::uint32_t code = exp_golomb();
        return code % 2 ? std::int64_t{code / 2} + 1 : -std::int64_t{code / 2};
    }

    // A failure sticks, so a parser may read many fields and ask once, before it uses them.
    bool ok() const { return ok_; }

private:
    std::uint32_t bit() {
        if (used_ == 0 && !load()) return fail();
        const std::uint32_t value = (current_ >> (7 - used_)) & 1;
        used_ = (used_ + 1) % 8;
        return value;
    }
    // Drops a 3 that follows two zero bytes, so 00 00 03 01 reads as 00 00 01. The count of zeros
    // starts again after it, since the next byte is payload whatever it holds.
    bool load() {
        if (next_ < bytes_.size() && zeros_ >= 2 && bytes_[next_] == 3) {
            ++next_;
            zeros_ = 0;
        }
        if (next_ >= bytes_.size()) return false;
        current_ = bytes_[next_++];
        zeros_ = current_ == 0 ? zeros_ + 1 : 0;
        return true;
    }
    std::uint32_t fail() {
        ok_ = false;
        return 0;
    }

    buffer_view bytes_;
    std::size_t next_ = 0;
    std::uint8_t current_ = 0;
    int used_ = 0;
    int zeros_ = 0;
    bool ok_ = true;
};

/// Far above any side that a parameter set can describe for a decoder to take, and small enough that products of two
/// never overflow.
constexpr std::int64_t largest_side = std::int64_t{1} << 24;

std::int64_t pixels(std::int64_t width, std::int64_t height) {
    return std::min(width, largest_side) * std::min(height, largest_side);
}

// These profiles carry the extra fields that `h264_pixels` reads next. A wrong answer here would
// shift every later field, the size included.
bool has_chroma_format(std::uint32_t profile) {
    constexpr std::uint32_t profiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    return std::ranges::find(profiles, profile) != std::end(profiles);
}

// The values aren't kept, but they decide how many codes follow: once `next` is 0 no more are
// read. A first delta of -8 gives 8 - 8 = 0, so that list takes a single code.
void skip_scaling_list(payload_bits& in, int size) {
    std::int64_t last = 8, next = 8;
    for (int i = 0; i < size && in.ok(); ++i) {
        if (next != 0) next = ((last + in.signed_exp_golomb()) % 256 + 256) % 256;
        if (next != 0) last = next;
    }
}

std::optional<std::int64_t> h264_pixels(payload_bits in) {
    const std::uint32_t profile = in.bits(8);
    in.skip(16);  // constraints and level
    in.exp_golomb();
    if (has_chroma_format(profile)) {
        const std::uint32_t chroma_format = in.exp_golomb();
        if (chroma_format == 3) in.skip(1);
        in.exp_golomb();
        in.exp_golomb();
        in.skip(1);
        if (in.bits(1))
            for (int list = 0; list < (chroma_format == 3 ? 12 : 8) && in.ok(); ++list)
                if (in.bits(1)) skip_scaling_list(in, list < 6 ? 16 : 64);
    }
    in.exp_golomb();
    const std::uint32_t picture_order = in.exp_golomb();
    if (picture_order == 0) {
        in.exp_golomb();
    } else if (picture_order == 1) {
        in.skip(1);
        in.signed_exp_golomb();
        in.signed_exp_golomb();
        const std::uint32_t cycle = in.exp_golomb();
        // Bounds the loop below, whose count comes from the stream.
        if (cycle > 255) return std::nullopt;
        for (std::uint32_t i = 0; i < cycle; ++i) in.signed_exp_golomb();
    }
    in.exp_golomb();
    in.skip(1);
    // The width comes first in the stream, and the declarators are evaluated in order. Both count
    // blocks of 16, less one: 119 and 67 give 1920x1088 when `frames_only` is set. Otherwise the
    // rows count pairs, hence the doubling. Cropping is not taken off.
    const std::int64_t columns = std::int64_t{in.exp_golomb()} + 1, rows = std::int64_t{in.exp_golomb()} + 1;
    const bool frames_only = in.bits(1);
    if (!in.ok()) return std::nullopt;
    return pixels(16 * columns, 16 * rows * (frames_only ? 1 : 2));
}

std::optional<std::int64_t> hevc_pixels(payload_bits in) {
    constexpr int profile_bits = 88, level_bits = 8;
    in.skip(4);
    const std::uint32_t sub_layers = in.bits(3);
    // Also keeps the loops within the two arrays of six.
    if (sub_layers > 6) return std::nullopt;
    in.skip(1 + profile_bits + level_bits);
    bool profile_present[6] = {}, level_present[6] = {};
    for (std::uint32_t i = 0; i < sub_layers; ++i) {
        profile_present[i] = in.bits(1);
        level_present[i] = in.bits(1);
    }
    // The flags fill 16 bits however many layers there are: two layers use 4 bits, and 12 are
    // skipped.
    if (sub_layers > 0) in.skip(2 * static_cast<int>(8 - sub_layers));
    for (std::uint32_t i = 0; i < sub_layers; ++i)
        in.skip((profile_present[i] ? profile_bits : 0) + (level_present[i] ? level_bits : 0));
    in.exp_golomb();
    if (in.exp_golomb() == 3) in.skip(1);
    const std::int64_t width = in.exp_golomb(), height = in.exp_golomb();
    if (!in.ok()) return std::nullopt;
    return pixels(width, height);
}

// Looks for the 1 that ends 00 00 01, then checks the two bytes before it. Returns the position of
// the first zero, or the size when there is none, so callers can use the result as a unit's end.
std::size_t start_code_at_or_after(buffer_view bytes, std::size_t from) {
    for (std::size_t at = from; at + 3 <= bytes.size();) {
        const void* one = std::memchr(bytes.data() + at + 2, 1, bytes.size() - at - 2);
        if (!one) break;
        const std::size_t found = static_cast<const std::uint8_t*>(one) - bytes.data();
        if (bytes[found - 1] == 0 && bytes[found - 2] == 0) return found - 2;
        at = found - 1;
    }
    return bytes.size();
}

std::uint32_t big_endian(buffer_view bytes) {
    std::uint32_t value = 0;
    for (const std::uint8_t byte : bytes) value = value << 8 | byte;
    return value;
}

}  // namespace

std::optional<std::int64_t> parameter_set_reader::pixels_of(buffer_view unit) const {
    const std::size_t header = kind_ == coding::h264 ? 1 : 2;
    if (unit.size() < header) return 0;
    // The type sits in the low five bits for H.264, so 0x67 gives 7, and in the six bits above the
    // lowest for HEVC, so 0x42 gives 33.
    const bool is_sequence_set = kind_ == coding::h264 ? (unit[0] & 0x1f) == 7 : (unit[0] >> 1 & 0x3f) == 33;
    if (!is_sequence_set) return 0;
    const payload_bits payload(unit.subspan(header));
    return kind_ == coding::h264 ? h264_pixels(payload) : hevc_pixels(payload);
}

// FFmpeg splits units at start codes even inside a unit of known length, so a unit's bytes are searched for them too.
std::optional<std::int64_t> parameter_set_reader::most_pixels_in(buffer_view units, int length_size) const {
    std::int64_t most = 0;
    const auto take = [&](buffer_view unit) {
        const std::optional<std::int64_t> described = pixels_of(unit);
        if (described) most = std::max(most, *described);
        return described.has_value();
    };
    const auto take_all_after_start_codes = [&](buffer_view bytes, std::size_t from) {
        for (std::size_t at = start_code_at_or_after(bytes, from); at < bytes.size();) {
            const std::size_t next = start_code_at_or_after(bytes, at + 3);
            if (!take(bytes.subspan(at + 3, next - at - 3))) return false;
            at = next;
        }
        return true;
    };

    if (length_size == 0) return take_all_after_start_codes(units, 0) ? std::optional(most) : std::nullopt;
    for (std::size_t at = 0; at + length_size <= units.size();) {
        const std::size_t length = big_endian(units.subspan(at, length_size));
        at += length_size;
        if (length > units.size() - at) break;
        const buffer_view unit = units.subspan(at, length);
        // The bytes before the first start code begin with the unit's own header, so they are
        // taken separately from those behind each start code.
        if (!take(unit.first(start_code_at_or_after(unit, 0))) || !take_all_after_start_codes(unit, 0))
            return std::nullopt;
        at += length;
    }
    return most;
}

std::optional<parameter_set_reader::configuration> parameter_set_reader::read_configuration(
    buffer_view extradata) const {
    const bool is_h264 = kind_ == coding::h264;
    // An HEVC start code opens with 00 00 01 or 00 00 00, so any other first three bytes mean a
    // record.
    const bool has_lengths = is_h264 ? !extradata.empty() && extradata[0] == 1
                                     : extradata.size() > 3 && (extradata[0] || extradata[1] || extradata[2] > 1);
    if (!has_lengths) {
        const std::optional<std::int64_t> most = most_pixels_in(extradata, 0);
        return most ? std::optional(configuration{*most, 0}) : std::nullopt;
    }

    // A record of units, each behind two bytes of length: in arrays of one kind for HEVC, in a list of sequence
    // parameter sets and one of picture parameter sets for H.264.
    std::size_t at = is_h264 ? 5 : 23;
    if (extradata.size() < (is_h264 ? at + 1 : at)) return std::nullopt;
    // The low two bits hold the length size less one, giving 1 to 4. It applies to frames; the
    // record's own lengths take two bytes.
    configuration found{0, (extradata[is_h264 ? 4 : 21] & 3) + 1};
    const auto take_units = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // `at` never passes the end, so this subtraction can't wrap.
            if (extradata.size() - at < 2) return false;
            const std::size_t length = big_endian(extradata.subspan(at, 2));
            at += 2;
            if (length > extradata.size() - at) return false;
            // Steps back over the length, so that `most_pixels_in` sees one prefixed unit and also
            // searches inside it for start codes.
            const std::optional<std::int64_t> most = most_pixels_in(extradata.subspan(at - 2, length + 2), 2);
            if (!most) return false;
            found.most_pixels = std::max(found.most_pixels, *most);
            at += length;
        }
        return true;
    };
    if (is_h264) {
        // The order matters: the second count lies right behind the first list, wherever
        // `take_units` leaves `at`.
        if (!take_units(extradata[at++] & 0x1f) || at >= extradata.size() || !take_units(extradata[at++]))
            return std::nullopt;
        return found;
    }
    for (std::size_t arrays = extradata[22], i = 0; i < arrays; ++i) {
        if (extradata.size() - at < 3) return std::nullopt;
        // The byte before the count, which names the array's kind, is passed over, because
        // `pixels_of` goes by each unit's own header.
        const std::size_t count = big_endian(extradata.subspan(at + 1, 2));
        at += 3;
        if (!take_units(count)) return std::nullopt;
    }
    return found;
}

}  // namespace Processing::QEL::Codecs::details
