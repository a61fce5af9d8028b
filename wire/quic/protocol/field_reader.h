#pragma once

#include "wire/quic/protocol/bytes.h"

namespace wov_quic::details {

/// Takes fields from the front of some bytes. After a field that is not all there, it has failed and is at its end.
class field_reader {
public:
    explicit field_reader(byte_view data) : rest_(data) {}

    bool failed() const { return failed_; }
    bool at_end() const { return rest_.empty(); }
    std::size_t remaining() const { return rest_.size(); }

    byte_view take(std::uint64_t count) {
        if (count > rest_.size()) {
            failed_ = true;
            return rest_ = {};
        }
        const byte_view field = rest_.first(static_cast<std::size_t>(count));
        rest_ = rest_.subspan(field.size());
        return field;
    }

    std::uint64_t big_endian(std::size_t width, std::uint64_t leading = 0) {
        for (const std::uint8_t byte : take(width)) leading = leading << 8 | byte;
        return leading;
    }

    std::uint64_t little_endian_16() {
        const std::uint64_t low = big_endian(1);
        return low | big_endian(1) << 8;
    }

    /// RFC 9000, section 16.
    std::uint64_t variable_length() {
        const std::uint64_t first = big_endian(1);
        return big_endian((std::size_t{1} << (first >> 6)) - 1, first & 0x3F);
    }

    /// A field behind its big-endian length of `width` bytes.
    byte_view sized(std::size_t width) { return take(big_endian(width)); }

private:
    byte_view rest_;
    bool failed_ = false;
};

}  // namespace wov_quic::details
