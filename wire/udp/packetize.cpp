#include "wire/udp/packetize.h"

#include "core/singleton.h"
#include "wire/scrambling.h"
#include "wire/udp/datagram.h"

namespace QEL_multicast {
namespace {

/// For two messages of one size, the offset from which they are the same memory.
std::size_t differing_prefix(const wire::byte_ranges& one, const wire::byte_ranges& other) {
    std::size_t offset = 0, prefix = 0;
    for (wire::range_cursor a(one), b(other); !a.at_end();) {
        const std::size_t stretch = std::min(a.peek().size(), b.peek().size());
        offset += stretch;
        if (a.take(stretch).data() != b.take(stretch).data()) prefix = offset;
    }
    return prefix;
}

/// How many parity bytes, from the first on, depend on a message's first `changed` bytes.
std::size_t parity_touched(const part_layout& layout, std::size_t changed) {
    std::size_t touched = 0;
    for (std::size_t part = 0; changed != 0; ++part) {
        touched += std::min(layout.piece_size(part), changed);
        changed -= std::min(layout.length(part), changed);
    }
    return touched;
}

/// Takes a piece from the message and XORs as much of it as fits into `parity`.
void fold_piece(wire::range_cursor& message, std::size_t length, std::span<std::uint8_t> parity) {
    while (length != 0) {
        const wire::byte_range bytes = message.take(length);
        const std::size_t count = std::min(bytes.size(), parity.size());
        wire::xor_bytes(parity.data(), bytes.first(count));
        parity = parity.subspan(count);
        length -= bytes.size();
    }
}

/// Fills `parity` with the first parity bytes of the message.
void compute_parity(wire::range_cursor message, const part_layout& layout, std::span<std::uint8_t> parity) {
    std::ranges::fill(parity, 0);
    for (std::size_t part = 0; !parity.empty(); ++part) {
        const std::span<std::uint8_t> of_part = parity.first(std::min(parity.size(), layout.piece_size(part)));
        for (std::size_t position = 0; position < pieces_per_part; ++position)
            fold_piece(message, layout.piece_length(part, position), of_part);
        parity = parity.subspan(of_part.size());
    }
}

datagram_form split(const wire::byte_ranges& message, std::size_t size, datagram_form base, std::size_t changed) {
    static lib::never_destroyed<memory::allocator> form_pool, parity_pool;
    const part_layout layout(size);
    const std::size_t own_size = parity_touched(layout, changed);

    const auto form = form_pool->make_shared<send_message_t>();
    form->own_parity = parity_pool->take(own_size);
    const std::span own(form->own_parity.get(), own_size);
    compute_parity(wire::range_cursor(message), layout, own);
    form->parity = {own, base ? base->parity.front().subspan(own_size) : wire::byte_range()};
    form->base = std::move(base);
    return form;
}

}  // namespace

std::vector<datagram_form> packetize(std::span<const wire::byte_ranges> messages) {
    std::vector<datagram_form> forms;
    forms.reserve(messages.size());
    std::size_t base = 0;
    for (const wire::byte_ranges& message : messages) {
        const auto size = static_cast<std::size_t>(wire::total_size(message));
        if (!forms.empty() && size == wire::total_size(messages[base])) {
            forms.push_back(split(message, size, forms[base], differing_prefix(message, messages[base])));
        } else {
            base = forms.size();
            forms.push_back(split(message, size, nullptr, size));
        }
    }
    return forms;
}

}  // namespace QEL_multicast
