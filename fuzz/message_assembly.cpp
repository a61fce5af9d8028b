// Input: pieces of a stream of scrambled messages, each behind its length.
#include "fuzz/messages.h"
#include "wire/quic/message_reader.h"

namespace {

/// Far more than any input holds.
constexpr std::uint32_t largest_filled_size = 1 << 16;

/// Passes messages on to the assembler, but refuses those that are allowed and too large for an input to fill. They
/// would only cost time, since the sanitizer marks all of the memory that the assembler takes for each, and the reader
/// skips a refused message as it skips one that the assembler refuses. The limit itself and sizes beyond it stay in.
class within_reach final : public wire::buffer_destination_t {
public:
    explicit within_reach(wire::buffer_destination_t& destination) : destination_(destination) {}

    bool begin_message(std::uint32_t size) override {
        return (size <= largest_filled_size || size >= wire::max_message_size) && destination_.begin_message(size);
    }
    std::size_t append_data(wire::byte_range bytes) override { return destination_.append_data(bytes); }
    void end_message(bool complete) override { destination_.end_message(complete); }

private:
    wire::buffer_destination_t& destination_;
};

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wire::message_assembler assembler = fuzz::reading_assembler(wire::transport_kind::quic);
    within_reach destination(assembler);
    QEL_quic::message_reader reader(destination);
    for (fuzz::input input({data, size}); !input.empty();) reader.read(input.piece());
    reader.end();
    return 0;
}
