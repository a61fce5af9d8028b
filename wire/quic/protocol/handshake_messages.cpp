#include "wire/quic/protocol/handshake_messages.h"

#include <algorithm>
#include <iterator>

#include "wire/quic/protocol/field_reader.h"

namespace wov_quic::details {
namespace {

enum extension_type : std::uint16_t { server_name_extension = 0, alpn_extension = 16, parameters_extension = 57 };

/// A ClientHello up to its extensions: version, random, no legacy id, no cipher suites, one compression method.
constexpr std::array<std::uint8_t, 39> client_preamble = [] {
    std::array<std::uint8_t, 39> preamble{0x03, 0x02};
    preamble[37] = 1;
    return preamble;
}();

/// Both the empty certificate and the unused bytes at the end of three of the messages.
constexpr std::array<std::uint8_t, 3> three_zeros{};

/// Parameter 0xBAAD without a value, in variable-length integers.
constexpr std::uint64_t untagged_parameter = 0xBAAD;
constexpr std::array<std::uint8_t, 5> untagged_parameter_bytes{0x80, 0x00, 0xBA, 0xAD, 0x00};

byte_view as_view(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }
std::string_view as_text(byte_view data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

secret take_secret(field_reader& fields) {
    secret result{};
    std::ranges::copy(fields.take(result.size()), result.begin());
    return result;
}

/// Appends fields, and remembers whether one was too long for its length.
class field_writer {
public:
    std::size_t size() const { return data_.size(); }

    field_writer& put(byte_view field) {
        std::ranges::copy(field, std::back_inserter(data_));
        return *this;
    }

    field_writer& put(const field_writer& fields) {
        overflowed_ |= fields.overflowed_;
        return put(fields.data_);
    }

    field_writer& big_endian(std::size_t width, std::size_t value) {
        overflowed_ |= value >> 8 * width != 0;
        while (width-- > 0) data_.push_back(static_cast<std::uint8_t>(value >> 8 * width));
        return *this;
    }

    field_writer& little_endian_16(std::size_t value) { return big_endian(1, value & 0xFF).big_endian(1, value >> 8); }

    field_writer& sized(std::size_t width, const auto& field) { return big_endian(width, field.size()).put(field); }

    field_writer& extension(extension_type type, const auto& content) { return big_endian(2, type).sized(2, content); }

    field_writer& alpn(std::span<const std::string_view> protocols) {
        field_writer list;
        for (const std::string_view protocol : protocols) list.sized(1, as_view(protocol));
        return extension(alpn_extension, field_writer().sized(2, list));
    }

    /// The message that has these fields as its body.
    std::optional<bytes> as_message(message_type type) const {
        field_writer message;
        message.big_endian(1, static_cast<std::size_t>(type)).sized(3, *this);
        if (message.overflowed_) return std::nullopt;
        return std::move(message.data_);
    }

private:
    bytes data_;
    bool overflowed_ = false;
};

/// The extensions that matter; others, such as an offer to resume, are skipped.
struct extensions {
    std::string_view server_name;
    std::vector<std::string_view> protocols;
    std::optional<byte_view> transport_parameters;

    bool read_server_name(field_reader content) {
        field_reader list(content.sized(2));
        list.take(1);
        server_name = as_text(list.sized(2));
        return !list.failed();
    }

    bool read_protocols(field_reader content) {
        field_reader list(content.sized(2));
        do protocols.push_back(as_text(list.sized(1)));
        while (!list.at_end());
        return !list.failed();
    }

    /// Nothing when the transport parameters are missing.
    static std::optional<extensions> read(field_reader list) {
        extensions found;
        while (!list.at_end()) {
            const std::uint64_t type = list.big_endian(2);
            const byte_view content = list.sized(2);
            if (type == server_name_extension && !found.read_server_name(field_reader(content))) return std::nullopt;
            if (type == alpn_extension && !found.read_protocols(field_reader(content))) return std::nullopt;
            if (type == parameters_extension) found.transport_parameters = content;
        }
        if (list.failed() || !found.transport_parameters) return std::nullopt;
        return found;
    }
};

}  // namespace

std::size_t body_size(std::span<const std::uint8_t, message_header_size> header) {
    return static_cast<std::size_t>(field_reader(header.subspan(1)).big_endian(3));
}

std::optional<bytes> client_initial::write() const {
    field_writer list;
    if (!server_name.empty())
        list.extension(server_name_extension,
                       field_writer().sized(2, field_writer().big_endian(1, 0).sized(2, as_view(server_name))));
    list.alpn(protocols).extension(parameters_extension, transport_parameters);
    return field_writer().put(client_preamble).sized(2, list).as_message(message_type::client_initial);
}

std::optional<client_initial> client_initial::read(byte_view body) {
    field_reader fields(body);
    fields.take(client_preamble.size());
    std::optional<extensions> found = extensions::read(field_reader(fields.sized(2)));
    if (!found) return std::nullopt;
    return client_initial{found->server_name, std::move(found->protocols), *found->transport_parameters};
}

std::optional<bytes> server_initial::write() const {
    constexpr std::size_t no_early_data = 0;
    return field_writer()
        .big_endian(1, no_early_data)
        .put(handshake_secret)
        .put(three_zeros)
        .as_message(message_type::server_initial);
}

std::optional<server_initial> server_initial::read(byte_view body) {
    field_reader fields(body);
    fields.take(1);
    const server_initial message{take_secret(fields)};
    if (fields.failed()) return std::nullopt;
    return message;
}

std::optional<bytes> server_handshake::write() const {
    field_writer list;
    if (protocol) list.alpn({&*protocol, 1});
    list.extension(parameters_extension, transport_parameters);

    field_writer body;
    body.put(traffic_secret).little_endian_16(three_zeros.size()).little_endian_16(list.size());
    return body.put(three_zeros).put(list).put(three_zeros).as_message(message_type::server_handshake);
}

std::optional<server_handshake> server_handshake::read(byte_view body) {
    field_reader fields(body);
    const secret traffic_secret = take_secret(fields);
    const std::uint64_t certificate_size = fields.little_endian_16();
    const std::uint64_t list_size = fields.little_endian_16();
    fields.take(certificate_size);
    const std::optional<extensions> found = extensions::read(field_reader(fields.take(list_size)));
    if (!found) return std::nullopt;

    server_handshake message{traffic_secret, std::nullopt, *found->transport_parameters};
    if (!found->protocols.empty()) message.protocol = found->protocols.front();
    return message;
}

std::optional<bytes> client_finished::write() const {
    return field_writer().big_endian(1, 1).put(three_zeros).as_message(message_type::client_finished);
}

std::optional<client_finished> client_finished::read(byte_view body) {
    if (body.empty() || body[0] == 0) return std::nullopt;
    return client_finished{};
}

void offer_untagged_packets(bytes& transport_parameters) {
    transport_parameters.insert(transport_parameters.end(), untagged_parameter_bytes.begin(),
                                untagged_parameter_bytes.end());
}

bool offers_untagged_packets(byte_view transport_parameters) {
    for (field_reader list(transport_parameters); !list.at_end();) {
        const std::uint64_t parameter = list.variable_length();
        const byte_view value = list.take(list.variable_length());
        if (parameter == untagged_parameter) return value.empty() && !list.failed();
    }
    return false;
}

}  // namespace wov_quic::details
