// Input: pieces of a stream of scrambled messages, each behind its length.
#include "fuzz/messages.h"
#include "wire/quic/message_reader.h"

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wire::message_assembler assembler = fuzz::reading_assembler(wire::transport_kind::quic);
    QEL_quic::message_reader reader(assembler);
    for (fuzz::input input({data, size}); !input.empty();) reader.read(input.piece());
    reader.end();
    return 0;
}
