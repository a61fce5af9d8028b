/*
 * Builds the expected datagrams of a message byte by byte, as a model for the packetizer and as
 * input for the receiving side. Each part becomes 15 data datagrams and one parity datagram,
 * numbered on from first_part.
 */
#pragma once

#include "tests/support/bytes.h"

namespace test {

using datagram_list = std::vector<bytes>;

inline constexpr std::uint32_t udp_stream_id = 0x44332211;

/// The datagrams of a message, parity included, made in the plainest way.
inline datagram_list reference_datagrams(const bytes& message, std::size_t first_part = 0) {
    // Parts are of nearly equal size: 21'601 bytes give 10'801 and 10'800. The message must not be
    // empty, as zero parts would be a divisor here.
    const std::size_t parts = (message.size() + 21'599) / 21'600, part_size = (message.size() + parts - 1) / parts;
    datagram_list all;
    const auto header = [&](int flags) {
        const std::size_t sequence = first_part * 16 + all.size();
        return bytes{std::uint8_t(sequence), std::uint8_t(sequence >> 8), std::uint8_t(flags), 0x11, 0x22, 0x33, 0x44};
    };
    for (std::size_t part = 0; part < parts; ++part) {
        const std::size_t length = std::min(part_size, message.size() - part * part_size), piece = (length + 14) / 15;
        const int first = part == 0, last = 2 * (part == parts - 1);
        bytes sum(7 + piece);
        for (std::size_t k = 0; k < 15; ++k) {
            bytes data = header(k == 0 ? first : k == 14 ? last : 0);
            // A short part runs out early: with a single byte, positions 1 to 14 are bare headers.
            for (std::size_t i = k * piece; i < std::min((k + 1) * piece, length); ++i)
                data.push_back(message[part * part_size + i]);
            // The header is summed as well, so a lost datagram's position and flags can be rebuilt
            // along with its data. Shorter datagrams count as padded with zeros.
            for (std::size_t i = 0; i < data.size(); ++i) sum[i] ^= data[i];
            all.push_back(data);
        }
        bytes parity = header(first | last);
        for (const std::uint8_t byte : sum) parity.push_back(byte);
        // The length tells a receiver where the data ends within the padded sum.
        for (int shift = 0; shift < 32; shift += 8) parity.push_back(std::uint8_t(length >> shift));
        all.push_back(parity);
    }
    return all;
}

}  // namespace test
