// Input: a byte with the side, then a byte with a packet level and a piece for each run of handshake bytes.
#include "fuzz/input.h"
#include "wire/quic/protocol/handshake.h"

namespace {

using namespace wov_quic::details;

struct willing_host final : handshake::host {
    fuzz::bytes local_parameters() override { return {}; }
    bool accept_parameters(fuzz::byte_view transport_parameters) override {
        offers_untagged_packets(transport_parameters);
        return true;
    }
    bool install_key(packet_level, direction, const secret&) override { return true; }
    bool send(packet_level, fuzz::byte_view) override { return true; }
};

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::array levels{packet_level::initial, packet_level::handshake, packet_level::application};
    fuzz::input input({data, size});
    const side own = input.number<std::uint8_t>() % 2 == 0 ? side::client : side::server;
    willing_host host;
    handshake steps(own, {"ab"}, host);
    if (own == side::client) fuzz::require(steps.start("name"));
    while (!input.empty()) {
        const packet_level level = levels[input.number<std::uint8_t>() % levels.size()];
        if (!steps.receive(level, input.piece())) break;
    }
    return 0;
}
