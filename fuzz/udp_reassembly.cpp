// Input: a piece for each datagram. One without a whole header stands for a silence.
#include <utility>

#include "fuzz/messages.h"
#include "wire/udp/receive_window.h"

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace QEL_multicast;
    memory::allocator pool;
    wire::message_assembler assembler = fuzz::reading_assembler(wire::transport_kind::udp_multicast);
    receive_window window(assembler);
    // A silence right after another changes nothing, and clearing the whole window for each would be most of the work.
    bool silent = false;
    for (fuzz::input input({data, size}); !input.empty();) {
        const fuzz::bytes piece = input.piece();
        if (piece.size() < datagram_header::size) {
            if (!std::exchange(silent, true)) window.restart();
            continue;
        }
        silent = false;
        datagram arrived{pool.take(max_datagram_size), std::min(piece.size(), max_datagram_size)};
        std::copy_n(piece.begin(), arrived.size, arrived.block.get());
        window.add(std::move(arrived));
    }
    return 0;
}
