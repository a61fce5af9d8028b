#include "wire/quic/transport.h"

#include "wire/quic/receive.h"
#include "wire/quic/send.h"

namespace QEL_quic {

identifier make_identifier(std::uint32_t number) {
    identifier made{0x9d, 0xea, 0x61, 0x3d, 0x9f, 0xf1, 0xb9, 0x1d, 0x80, 0xb7, 0x77, 0xb8, 0xf0, 0xac, 0xfc, 0xa5};
    lib::store_le<std::uint32_t>(made.data(), lib::load_le<std::uint32_t>(made.data()) ^ number);
    return made;
}

std::unique_ptr<wire::send_transport> open_send(const send_settings& settings) noexcept {
    return wire::open_transport<send_type>(settings);
}

std::unique_ptr<wire::receive_transport> open_receive(const receive_settings& settings,
                                                      wire::buffer_destination_t& destination) noexcept {
    return wire::open_transport<receive_type>(settings.id, destination);
}

}  // namespace QEL_quic
