#include "wire/quic/protocol/protection.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "wire/quic/protocol/callback_result.h"
#include "wire/quic/protocol/field_reader.h"

namespace wov_quic::details {
namespace {

constexpr std::uint8_t handshake_failure_alert = 40;
constexpr std::size_t longest_local_parameters = 512;
constexpr std::array<std::uint8_t, 12> zero_iv{};

/// ngtcp2 holds a pointer to one of these as the handle of a key.
const protection::installed_key& key_of(const ngtcp2_crypto_aead_ctx* handle) {
    return *static_cast<const protection::installed_key*>(handle->native_handle);
}

/// ngtcp2 takes a null handle for a missing algorithm or key.
char placeholder;
constexpr ngtcp2_crypto_aead aead{&placeholder, tag_size};
constexpr ngtcp2_crypto_cipher_ctx header_key{&placeholder};
constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
constexpr ngtcp2_crypto_ctx suite{aead, {&placeholder}, {&placeholder}, unlimited, unlimited};

int encrypt(std::uint8_t* out, const ngtcp2_crypto_aead*, const ngtcp2_crypto_aead_ctx* handle,
            const std::uint8_t* payload, std::size_t size, const std::uint8_t*, std::size_t, const std::uint8_t*,
            std::size_t) {
    const protection::installed_key& own = key_of(handle);
    if (own.screen) own.screen->note_sent({payload, size});
    if (out != payload) std::copy_n(payload, size, out);
    own.key.write_tag(std::span<std::uint8_t, tag_size>(out + size, tag_size));
    return 0;
}

int decrypt(std::uint8_t* out, const ngtcp2_crypto_aead*, const ngtcp2_crypto_aead_ctx* handle,
            const std::uint8_t* payload, std::size_t size, const std::uint8_t* nonce, std::size_t nonce_size,
            const std::uint8_t* header, std::size_t header_size) {
    if (size < tag_size) return NGTCP2_ERR_DECRYPT;
    const protection::installed_key& expected = key_of(handle);
    if (expected.checks_tag && !expected.key.accepts(byte_view(payload, size).last<tag_size>()))
        return NGTCP2_ERR_DECRYPT;
    std::memmove(out, payload, size - tag_size);

    // With an IV of zeros, the nonce is the packet number. The header is plain, since its mask is all zeros.
    constexpr std::uint8_t width_bits = 0x03;
    const std::uint64_t number = field_reader({nonce, nonce_size}).big_endian(nonce_size);
    const bool is_short = header_size > 0 && !has_long_header({header, header_size});
    const std::size_t width = is_short ? (header[0] & width_bits) + 1U : 0;
    return expected.screen->admit(number, width, {out, size - tag_size}) ? 0 : NGTCP2_ERR_DECRYPT;
}

int zero_mask(std::uint8_t* mask, const ngtcp2_crypto_cipher*, const ngtcp2_crypto_cipher_ctx*, const std::uint8_t*) {
    std::fill_n(mask, NGTCP2_HP_MASKLEN, 0);
    return 0;
}

/// Writes the next secret and IV of one direction.
secret update_secret(const std::uint8_t* current, std::uint8_t* next, std::uint8_t* iv) {
    secret value;
    std::copy_n(current, value.size(), value.begin());
    value = updated_secret(value);
    std::ranges::copy(value, next);
    std::ranges::copy(zero_iv, iv);
    return value;
}

/// The size of the 1-RTT packet at the end of a datagram, or 0.
std::size_t short_header_packet_size(byte_view datagram) {
    while (!datagram.empty() && has_long_header(datagram)) {
        ngtcp2_pkt_hd header;
        const ngtcp2_ssize header_size = ngtcp2_pkt_decode_hd_long(&header, datagram.data(), datagram.size());
        if (header_size < 0 || header.type == NGTCP2_PKT_RETRY || header.type == NGTCP2_PKT_VERSION_NEGOTIATION)
            return 0;
        datagram = datagram.subspan(static_cast<std::size_t>(header_size));
        datagram = datagram.subspan(std::min(header.len, datagram.size()));
    }
    return datagram.size();
}

}  // namespace

protection::protection(side own, std::vector<std::string> protocols, std::string server_name, bool offers_untagged)
    : handshake_(own, std::move(protocols), *this),
      server_name_(std::move(server_name)),
      offers_untagged_(offers_untagged) {}

void protection::add_callbacks(ngtcp2_callbacks& callbacks) {
    callbacks.client_initial = [](ngtcp2_conn* connection, void*) {
        return callback_result([&] { return of(connection).start_client(); });
    };
    callbacks.recv_client_initial = [](ngtcp2_conn* connection, const ngtcp2_cid* addressed, void*) {
        return callback_result([&] { return of(connection).install_initial_keys(*addressed); });
    };
    callbacks.recv_retry = [](ngtcp2_conn* connection, const ngtcp2_pkt_hd* retry, void*) {
        return callback_result([&] { return of(connection).install_initial_keys(retry->scid); });
    };
    callbacks.recv_crypto_data = [](ngtcp2_conn* connection, ngtcp2_crypto_level level, std::uint64_t,
                                    const std::uint8_t* data, std::size_t size, void*) {
        if (lib::guarded([&] { return of(connection).receive(level, {data, size}); })) return 0;
        ngtcp2_conn_set_tls_alert(connection, handshake_failure_alert);
        return NGTCP2_ERR_CRYPTO;
    };
    callbacks.update_key = [](ngtcp2_conn* connection, std::uint8_t* read_secret, std::uint8_t* write_secret,
                              ngtcp2_crypto_aead_ctx* read_key, std::uint8_t* read_iv,
                              ngtcp2_crypto_aead_ctx* write_key, std::uint8_t* write_iv,
                              const std::uint8_t* current_read, const std::uint8_t* current_write, std::size_t, void*) {
        return callback_result([&] {
            constexpr packet_level level = packet_level::application;
            *read_key = of(connection).make_key(level, update_secret(current_read, read_secret, read_iv));
            *write_key = of(connection).make_key(level, update_secret(current_write, write_secret, write_iv));
        });
    };
    callbacks.encrypt = encrypt;
    callbacks.decrypt = decrypt;
    callbacks.hp_mask = zero_mask;
    callbacks.delete_crypto_aead_ctx = [](ngtcp2_conn* connection, ngtcp2_crypto_aead_ctx* key, void*) {
        of(connection).keys_.remove_if([&](const installed_key& each) { return &each == key->native_handle; });
    };
    callbacks.delete_crypto_cipher_ctx = [](ngtcp2_conn*, ngtcp2_crypto_cipher_ctx*, void*) {};
}

void protection::attach(ngtcp2_conn* connection) {
    connection_ = connection;
    ngtcp2_conn_set_tls_native_handle(connection, this);
    ngtcp2_conn_set_initial_crypto_ctx(connection, &suite);
    ngtcp2_conn_set_crypto_ctx(connection, &suite);
}

protection& protection::of(ngtcp2_conn* connection) {
    return *static_cast<protection*>(ngtcp2_conn_get_tls_native_handle(connection));
}

std::size_t protection::prepare(std::span<std::uint8_t> buffer, std::size_t size) {
    const std::size_t start = size - short_header_packet_size(buffer.first(size));
    if (start == size) return size;
    size += widen_packet_number(buffer.subspan(start, size - start + greatest_growth));
    if (!is_untagged()) return size;

    // A datagram with an Initial packet must keep its size. A receiver that masks headers takes its sample 16 bytes
    // long from behind a 4-byte packet number, and drops a packet too short for one. Zeros in the tag's place are
    // PADDING frames.
    constexpr std::size_t sample_size = 16, full_width = 4;
    const std::size_t shortest = 1 + ngtcp2_conn_get_dcid(connection_)->datalen + full_width + sample_size;
    const std::size_t untagged = size - tag_size;
    const std::size_t kept = start != 0 ? tag_size : std::min(tag_size, shortest - std::min(shortest, untagged));
    std::ranges::fill(buffer.subspan(untagged, kept), 0);
    return untagged + kept;
}

// ngtcp2 writes as little as one byte of the number, so a packet that 128 others overtake reads as a future one. Real
// encryption would reject it; here it would be acknowledged in the other's place, and leave a hole in the stream.
std::size_t protection::widen_packet_number(std::span<std::uint8_t> packet) {
    constexpr std::uint8_t width_bits = 0x03;
    constexpr std::size_t full_width = 4;
    const std::size_t width = (packet[0] & width_bits) + 1U;
    const std::span rest = packet.subspan(1 + ngtcp2_conn_get_dcid(connection_)->datalen);
    const std::uint64_t written = field_reader(rest).big_endian(width);
    packet_number_ += (written - packet_number_) & ((std::uint64_t{1} << 8 * width) - 1);

    packet[0] |= width_bits;
    std::memmove(&rest[full_width], &rest[width], rest.size() - width - greatest_growth);
    for (std::size_t i = 0; i < full_width; ++i)
        rest[i] = static_cast<std::uint8_t>(packet_number_ >> 8 * (full_width - 1 - i));
    return full_width - width;
}

bool protection::lacks_tag(byte_view datagram) const {
    // The datagram that brings the server's answer may end in a 1-RTT packet already. Should the answer be no, that
    // packet fails its check and is sent again.
    return offers_untagged_ && peer_offers_untagged_.value_or(true) && short_header_packet_size(datagram) != 0;
}

ngtcp2_crypto_aead_ctx protection::make_key(packet_level level, const secret& from) {
    keys_.push_back({packet_key(from), level != packet_level::application || !is_untagged(),
                     &screens_[static_cast<std::size_t>(level)]});
    return {&keys_.back()};
}

bool protection::start_client() {
    const ngtcp2_crypto_aead_ctx retry_key{&keys_.emplace_back(installed_key{packet_key(secret{}), true, nullptr})};
    ngtcp2_conn_set_retry_aead(connection_, &aead, &retry_key);
    return install_initial_keys(*ngtcp2_conn_get_dcid(connection_)) && handshake_.start(server_name_);
}

bool protection::install_initial_keys(const ngtcp2_cid& addressed) {
    const secret shared = initial_secret({addressed.data, addressed.datalen});
    const ngtcp2_crypto_aead_ctx read = make_key(packet_level::initial, shared);
    const ngtcp2_crypto_aead_ctx write = make_key(packet_level::initial, shared);
    return ngtcp2_conn_install_initial_key(connection_, &read, zero_iv.data(), &header_key, &write, zero_iv.data(),
                                           &header_key, zero_iv.size()) == 0;
}

bool protection::receive(ngtcp2_crypto_level level, byte_view data) {
    const bool was_complete = handshake_.is_complete();
    if (!handshake_.receive(static_cast<packet_level>(level), data)) return false;
    if (handshake_.is_complete() && !was_complete) ngtcp2_conn_handshake_completed(connection_);
    return true;
}

bytes protection::local_parameters() {
    bytes encoded(longest_local_parameters);
    const ngtcp2_ssize size = ngtcp2_conn_encode_local_transport_params(connection_, encoded.data(), encoded.size());
    encoded.resize(static_cast<std::size_t>(std::max<ngtcp2_ssize>(size, 0)));
    if (offers_untagged_) offer_untagged_packets(encoded);
    return encoded;
}

bool protection::accept_parameters(byte_view transport_parameters) {
    peer_offers_untagged_ = offers_untagged_packets(transport_parameters);
    return ngtcp2_conn_decode_remote_transport_params(connection_, transport_parameters.data(),
                                                      transport_parameters.size()) == 0;
}

bool protection::install_key(packet_level level, direction use, const secret& from) {
    const bool reads = use == direction::read;
    const ngtcp2_crypto_aead_ctx key = make_key(level, from);
    if (level == packet_level::handshake) {
        const auto install = reads ? ngtcp2_conn_install_rx_handshake_key : ngtcp2_conn_install_tx_handshake_key;
        return install(connection_, &key, zero_iv.data(), zero_iv.size(), &header_key) == 0;
    }
    const auto install = reads ? ngtcp2_conn_install_rx_key : ngtcp2_conn_install_tx_key;
    return install(connection_, from.data(), from.size(), &key, zero_iv.data(), zero_iv.size(), &header_key) == 0;
}

bool protection::send(packet_level level, byte_view message) {
    static_assert(static_cast<int>(packet_level::initial) == NGTCP2_CRYPTO_LEVEL_INITIAL &&
                  static_cast<int>(packet_level::handshake) == NGTCP2_CRYPTO_LEVEL_HANDSHAKE &&
                  static_cast<int>(packet_level::application) == NGTCP2_CRYPTO_LEVEL_APPLICATION);
    return ngtcp2_conn_submit_crypto_data(connection_, static_cast<ngtcp2_crypto_level>(level), message.data(),
                                          message.size()) == 0;
}

}  // namespace wov_quic::details
