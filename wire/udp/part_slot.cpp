/*
 * Sorts the datagrams of one part into positions by sequence number, and restores a single lost
 * piece by xoring the ones that did arrive into the parity datagram's own block.
 */
#include "wire/udp/part_slot.h"

#include <cstring>

#include "wire/scrambling.h"

namespace QEL_multicast {

bool part_slot::add(datagram arrived) {
    datagram& place = datagrams_[arrived.header().sequence % datagrams_per_part];
    if (place) return false;
    place = std::move(arrived);
    // True just once: a datagram that comes after completion raises the count further and gets
    // false.
    return ++count_ == pieces_per_part;
}

bool part_slot::recover() {
    const std::span data = std::span(datagrams_).first<pieces_per_part>();
    const auto missing = std::ranges::find_if(data, [](const datagram& held) { return !held; });
    if (missing == data.end()) return true;

    datagram& parity = datagrams_[parity_position];
    if (parity.size < parity_overhead) return false;
    const std::size_t piece_size = parity.size - parity_overhead;
    std::uint8_t* const rebuilt = parity.block.get() + datagram_header::size;
    // The parity ends with the sum of the body lengths, so taking away the held ones leaves the
    // missing one's: 2500 in all and 2000 held give 500.
    std::int64_t length = lib::load_le<std::uint32_t>(parity.bytes().last<sizeof(std::uint32_t)>().data());
    for (const datagram& held : data) {
        if (!held) continue;
        if (held.body().size() > piece_size) return false;
        wire::xor_bytes(rebuilt, held.bytes());
        length -= static_cast<std::int64_t>(held.body().size());
    }
    if (length < 0 || length > static_cast<std::int64_t>(piece_size)) return false;

    parity.size = datagram_header::size + static_cast<std::size_t>(length);
    std::memmove(parity.block.get(), rebuilt, parity.size);
    // The rebuilt header has to name the very position that is empty.
    if (&datagrams_[parity.header().sequence % datagrams_per_part] != &*missing) return false;
    *missing = std::move(parity);
    return true;
}

}  // namespace QEL_multicast
