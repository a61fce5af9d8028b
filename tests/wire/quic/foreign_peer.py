#!/usr/bin/env python3
"""A QUIC peer of the library's QUIC transport on a stack of its own, made from the wire format alone.

It does what a peer on another stack may do: it rotates the connection ids by which the library addresses it and
retires the one of the handshake, it moves to another source port in mid-stream (or, as a server, sees the library
move behind a NAT that it keeps itself), and it vanishes. It prints what it saw, one "key value..." line each, and
"done" at its end.

  foreign_peer.py send PORT IDENTIFIER COUNT [rotate] [move] [vanish]
      dials the library's receive transport at 127.0.0.1:PORT and writes COUNT messages on one stream
  foreign_peer.py receive IDENTIFIER COUNT [rotate] [move] [vanish]
      prints "port N", at which the library's send transport is to dial it, and reads COUNT messages
  foreign_peer.py versions PORT
      sends an Initial of an unknown version and prints the versions that come back

Message i is message_size(i) bytes of (i + j) mod 251, j counting its bytes.
"""

import os
import select
import socket
import struct
import sys
import time

VERSION = 1
INITIAL_SALT = bytes.fromhex("38762cf7f55934b34d179ae6a4c80cadccbb7f0a")
ALPN = b"QEL_SDK_v5"
TAG_SIZE = 16
ID_SIZE = 8
LOSS_TIME = 0.3

INITIAL, HANDSHAKE, APPLICATION = 0, 2, 3  # packet types of the long header; the last is the short header's space
TP_EXTENSION = 57
TP_NO_ENCRYPTION = 0xBAAD

BIG_WINDOW = 1 << 30


def message_size(i):
    return 1000 + 7919 * i % 30000


def message(i):
    size = message_size(i)
    return bytes((i + j) % 251 for j in range(size))


def report(*words):
    print(*words, flush=True)


# --- fields ---------------------------------------------------------------------------------------------------------


def varint(value, width=None):
    if width is None:
        width = 1 if value < 1 << 6 else 2 if value < 1 << 14 else 4 if value < 1 << 30 else 8
    prefix = {1: 0, 2: 1, 4: 2, 8: 3}[width]
    return (value | prefix << (8 * width - 2)).to_bytes(width, "big")


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def end(self):
        return self.at >= len(self.data)

    def take(self, count):
        if self.at + count > len(self.data):
            raise ValueError("cut short")
        field = self.data[self.at : self.at + count]
        self.at += count
        return field

    def byte(self):
        return self.take(1)[0]

    def number(self, width):
        return int.from_bytes(self.take(width), "big")

    def varint(self):
        first = self.data[self.at]
        width = 1 << (first >> 6)
        return int.from_bytes(self.take(width), "big") & ((1 << (8 * width - 2)) - 1)

    def rest(self):
        return self.take(len(self.data) - self.at)


# --- keys -----------------------------------------------------------------------------------------------------------


def key_of(secret):
    """Eight bytes that a packet of the level carries as the first half of its tag."""
    key = [1, 0, 0, 0, 0, 0, 0, 0]
    for i, value in enumerate(secret):
        key[i % 8] = (key[i % 8] + value) % 256
    return bytes(key)


def initial_key(first_id):
    secret = bytearray(INITIAL_SALT + bytes(12))
    for k, value in enumerate(first_id):
        secret[(20 + k) % 32] = (secret[(20 + k) % 32] + value) % 256
    return key_of(secret)


# --- handshake messages ---------------------------------------------------------------------------------------------


def handshake_message(kind, body):
    return bytes([kind]) + len(body).to_bytes(3, "big") + body


def extension(kind, data):
    return struct.pack(">HH", kind, len(data)) + data


def transport_parameters(values):
    out = b""
    for kind, value in values:
        if isinstance(value, int):
            value = varint(value)
        out += varint(kind) + varint(len(value)) + value
    return out


def read_transport_parameters(data):
    reader, values = Reader(data), {}
    while not reader.end():
        kind = reader.varint()
        values[kind] = reader.take(reader.varint())
    return values


def client_initial(parameters):
    alpn = bytes([len(ALPN)]) + ALPN
    extensions = extension(16, struct.pack(">H", len(alpn)) + alpn) + extension(TP_EXTENSION, parameters)
    body = b"\x03\x02" + bytes(32) + b"\x00\x00\x00\x01\x00" + struct.pack(">H", len(extensions)) + extensions
    return handshake_message(1, body)


def read_client_initial(body):
    reader = Reader(body)
    reader.take(39)
    extensions = Reader(reader.take(reader.number(2)))
    found = {}
    while not extensions.end():
        kind = extensions.number(2)
        found[kind] = extensions.take(extensions.number(2))
    return found


def server_handshake(traffic_secret, parameters):
    alpn = bytes([len(ALPN)]) + ALPN
    extensions = extension(16, struct.pack(">H", len(alpn)) + alpn) + extension(TP_EXTENSION, parameters)
    body = traffic_secret + struct.pack("<HH", 3, len(extensions)) + bytes(3) + extensions + bytes(3)
    return handshake_message(4, body)


def read_server_handshake(body):
    reader = Reader(body)
    traffic_secret = reader.take(32)
    certificate_size, extensions_size = struct.unpack("<HH", reader.take(4))
    reader.take(certificate_size)
    extensions = Reader(reader.take(extensions_size))
    found = {}
    while not extensions.end():
        kind = extensions.number(2)
        found[kind] = extensions.take(extensions.number(2))
    return traffic_secret, found


# --- packets --------------------------------------------------------------------------------------------------------


def decode_packet_number(largest, truncated, width):
    expected = largest + 1
    window = 1 << (8 * width)
    candidate = (expected & ~(window - 1)) | truncated
    if candidate <= expected - window // 2 and candidate < (1 << 62) - window:
        return candidate + window
    if candidate > expected + window // 2 and candidate >= window:
        return candidate - window
    return candidate


class Packet:
    def __init__(self, space, number, payload, destination, source=None, tagged=True, tag=b""):
        self.space, self.number, self.payload = space, number, payload
        self.destination, self.source, self.tagged, self.tag = destination, source, tagged, tag


def split_datagram(data, largest_of):
    """The packets of a datagram; a short header one takes the rest, untagged."""
    reader = Reader(data)
    while not reader.end():
        start = reader.at
        first = reader.byte()
        if first & 0x80:
            version = reader.number(4)
            destination = reader.take(reader.byte())
            source = reader.take(reader.byte())
            if version == 0:
                yield ("versions", reader.rest())
                return
            kind = (first >> 4) & 3
            if kind == INITIAL:
                reader.take(reader.varint())
            if kind not in (INITIAL, HANDSHAKE):
                return
            length = reader.varint()
            end = reader.at + length
            width = (first & 3) + 1
            number = decode_packet_number(largest_of(kind), reader.number(width), width)
            payload = reader.take(end - reader.at)
            yield Packet(kind, number, payload[:-TAG_SIZE], destination, source, True, payload[-TAG_SIZE:])
        else:
            destination = reader.take(ID_SIZE)
            width = (first & 3) + 1
            number = decode_packet_number(largest_of(APPLICATION), reader.number(width), width)
            yield Packet(APPLICATION, number, reader.rest(), destination, tagged=False)
            return


def long_packet(kind, destination, source, number, payload, key):
    if len(payload) < 4:
        payload += bytes(4 - len(payload))
    header = bytes([0xC0 | kind << 4 | 3]) + VERSION.to_bytes(4, "big")
    header += bytes([len(destination)]) + destination + bytes([len(source)]) + source
    if kind == INITIAL:
        header += varint(0)
    header += varint(4 + len(payload) + TAG_SIZE, 2) + number.to_bytes(4, "big")
    return header + payload + key + bytes(8)


def short_packet(destination, number, payload):
    # The receiver samples 16 bytes past a 4-byte packet number for its header mask, and adds room for a tag.
    return bytes([0x40 | 3]) + destination + number.to_bytes(4, "big") + payload


# --- frames ---------------------------------------------------------------------------------------------------------


def read_frames(payload):
    reader = Reader(payload)
    while not reader.end():
        kind = reader.varint()
        if kind == 0x00:
            continue
        if kind == 0x01:
            yield ("ping",)
        elif kind in (0x02, 0x03):
            largest, _, count, first = reader.varint(), reader.varint(), reader.varint(), reader.varint()
            smallest = largest - first
            ranges = [(smallest, largest)]
            for _ in range(count):
                gap, length = reader.varint(), reader.varint()
                high = smallest - gap - 2
                smallest = high - length
                ranges.append((smallest, high))
            if kind == 0x03:
                reader.varint(), reader.varint(), reader.varint()
            yield ("ack", ranges)
        elif kind == 0x04:
            yield ("reset_stream", reader.varint(), reader.varint(), reader.varint())
        elif kind == 0x05:
            yield ("stop_sending", reader.varint(), reader.varint())
        elif kind == 0x06:
            offset = reader.varint()
            yield ("crypto", offset, reader.take(reader.varint()))
        elif kind == 0x07:
            reader.take(reader.varint())
        elif 0x08 <= kind <= 0x0F:
            stream = reader.varint()
            offset = reader.varint() if kind & 0x04 else 0
            data = reader.take(reader.varint()) if kind & 0x02 else reader.rest()
            yield ("stream", stream, offset, data, bool(kind & 0x01))
        elif kind in (0x10, 0x12, 0x13, 0x14, 0x16, 0x17):
            reader.varint()
        elif kind in (0x11, 0x15):
            reader.varint(), reader.varint()
        elif kind == 0x18:
            sequence, retire_prior_to = reader.varint(), reader.varint()
            issued = reader.take(reader.byte())
            reader.take(16)
            yield ("new_connection_id", sequence, retire_prior_to, issued)
        elif kind == 0x19:
            yield ("retire_connection_id", reader.varint())
        elif kind == 0x1A:
            yield ("path_challenge", reader.take(8))
        elif kind == 0x1B:
            yield ("path_response", reader.take(8))
        elif kind == 0x1C:
            code = reader.varint()
            reader.varint()
            yield ("close", code, reader.take(reader.varint()))
        elif kind == 0x1D:
            code = reader.varint()
            yield ("close", code, reader.take(reader.varint()))
        elif kind == 0x1E:
            yield ("handshake_done",)
        else:
            raise ValueError("frame type %#x" % kind)


def ack_frame(received):
    numbers = sorted(received, reverse=True)
    ranges, high, low = [], numbers[0], numbers[0]
    for number in numbers[1:]:
        if number == low - 1:
            low = number
        else:
            ranges.append((low, high))
            high = low = number
    ranges.append((low, high))
    ranges = ranges[:32]
    out = varint(0x02) + varint(ranges[0][1]) + varint(0) + varint(len(ranges) - 1) + varint(ranges[0][1] - ranges[0][0])
    smallest = ranges[0][0]
    for low, high in ranges[1:]:
        out += varint(smallest - high - 2) + varint(high - low)
        smallest = low
    return out


def crypto_frame(offset, data):
    return varint(0x06) + varint(offset) + varint(len(data)) + data


def stream_frame(stream, offset, data, fin=False):
    return varint(0x0E | fin) + varint(stream) + varint(offset) + varint(len(data)) + data


def new_id_frame(sequence, retire_prior_to, issued):
    return varint(0x18) + varint(sequence) + varint(retire_prior_to) + bytes([len(issued)]) + issued + bytes(16)


# --- the connection -------------------------------------------------------------------------------------------------


class Space:
    def __init__(self):
        self.next_number = 0
        self.largest = -1
        self.received = set()
        self.must_acknowledge = False
        self.crypto_in = {}  # offset -> bytes that came early
        self.crypto_read = 0
        self.crypto_bytes = b""  # in order, not yet a whole message
        self.crypto_out = 0
        self.unacknowledged = {}  # number -> (time sent, frames to repeat)


class Connection:
    """One QUIC connection without encryption of its 1-RTT packets, as the library makes them."""

    def __init__(self, is_client, sock, remote, first_id=None, peer_id=None):
        self.is_client = is_client
        self.sock, self.remote = sock, remote
        self.spaces = {INITIAL: Space(), HANDSHAKE: Space(), APPLICATION: Space()}
        self.own_ids = {0: os.urandom(ID_SIZE)}  # by sequence number; the ones the peer may address
        self.retired_by_peer = []
        self.first_id = first_id or os.urandom(ID_SIZE)
        self.peer_id = peer_id or self.first_id
        self.keys = {INITIAL: initial_key(self.first_id), HANDSHAKE: None, APPLICATION: None}
        self.connected = False
        self.closed = None
        self.stream_in = {}
        self.stream_read = 0
        self.stream_bytes = b""
        self.stream_out = 0
        self.addressed = {}  # own id sequence -> packets that came for it
        self.answered = 0
        self.challenge = None
        self.validated = None
        self.stream_ended = False
        self.stream_ended_first = None
        self.stream_reset = False
        self.parameters = {}

    def own_parameters(self, original=None):
        values = [
            (0x01, 30000),
            (0x04, BIG_WINDOW),
            (0x05, BIG_WINDOW),
            (0x06, BIG_WINDOW),
            (0x08, 16),
            (0x0E, 4),
            (0x0F, self.own_ids[0]),
            (TP_NO_ENCRYPTION, b""),
        ]
        if original is not None:
            values.insert(0, (0x00, original))
        return transport_parameters(values)

    # Sending.

    def send_packet(self, space, frames, repeat=True, pad_to=0):
        state = self.spaces[space]
        payload = b""
        if state.must_acknowledge and state.received:
            payload += ack_frame(state.received)
            state.must_acknowledge = False
        payload += b"".join(frames)
        if not payload:
            return
        number = state.next_number
        state.next_number += 1
        if space == APPLICATION:
            if len(payload) < 16:
                payload += bytes(16 - len(payload))
            datagram = short_packet(self.peer_id, number, payload)
        else:
            overhead = 1 + 4 + 2 + 2 * ID_SIZE + (1 if space == INITIAL else 0) + 2 + 4 + TAG_SIZE
            if len(payload) + overhead < pad_to:
                payload += bytes(pad_to - overhead - len(payload))
            datagram = long_packet(space, self.peer_id, self.own_ids[0], number, payload, self.keys[space])
        if repeat and frames:
            state.unacknowledged[number] = (time.monotonic(), frames)
        self.sock.sendto(datagram, self.remote)

    def send_crypto(self, space, message):
        state = self.spaces[space]
        frame = crypto_frame(state.crypto_out, message)
        state.crypto_out += len(message)
        self.send_packet(space, [frame], pad_to=1200 if space == INITIAL else 0)

    def send_stream(self, data, chunk=1100):
        for at in range(0, len(data), chunk):
            piece = data[at : at + chunk]
            self.send_packet(APPLICATION, [stream_frame(0, self.stream_out, piece)])
            self.stream_out += len(piece)

    def acknowledge(self):
        for space in (INITIAL, HANDSHAKE, APPLICATION):
            if self.spaces[space].must_acknowledge and self.keys[space]:
                self.send_packet(space, [], pad_to=1200 if space == INITIAL and self.is_client else 0)

    def repeat_lost(self):
        now = time.monotonic()
        for space, state in self.spaces.items():
            if not self.keys[space]:
                continue
            for number, (sent, frames) in list(state.unacknowledged.items()):
                if now - sent > LOSS_TIME:
                    del state.unacknowledged[number]
                    self.send_packet(space, frames, pad_to=1200 if space == INITIAL and self.is_client else 0)

    def unacknowledged(self):
        """Of the packets after the handshake, whose keys are never given up."""
        return len(self.spaces[APPLICATION].unacknowledged)

    def issue_id(self, retire_prior_to=None):
        sequence = max(self.own_ids) + 1
        self.own_ids[sequence] = os.urandom(ID_SIZE)
        frame = new_id_frame(sequence, sequence if retire_prior_to is None else retire_prior_to, self.own_ids[sequence])
        self.send_packet(APPLICATION, [frame])
        return frame

    # Receiving.

    def receive(self, datagram, source):
        try:
            for packet in split_datagram(datagram, lambda space: self.spaces[space].largest):
                if not isinstance(packet, Packet):
                    continue
                self.receive_packet(packet, source)
        except (ValueError, IndexError) as error:
            report("malformed", error)

    def receive_packet(self, packet, source):
        key = self.keys[packet.space]
        if key is None or (packet.tagged and packet.tag[:8] != key):
            return
        sequence = next((s for s, own in self.own_ids.items() if own == packet.destination), None)
        if packet.space == APPLICATION:
            if sequence is None:
                return report("unknown_id", packet.destination.hex())
            self.addressed[sequence] = self.addressed.get(sequence, 0) + 1
            if not self.is_client and source != self.remote:
                # The client's NAT has given it another port: go there, and make sure that it answers there.
                self.remote = source
                self.challenge = os.urandom(8)
                self.send_packet(APPLICATION, [varint(0x1A) + self.challenge], repeat=False)
        if self.is_client and packet.source and packet.space != APPLICATION:
            self.peer_id = packet.source
        state = self.spaces[packet.space]
        if packet.number in state.received:
            return
        state.received.add(packet.number)
        state.largest = max(state.largest, packet.number)
        for frame in read_frames(packet.payload):
            if frame[0] not in ("ack", "close"):
                state.must_acknowledge = True
            self.on_frame(packet.space, frame, source)

    def on_frame(self, space, frame, source):
        kind = frame[0]
        if kind == "ack":
            for low, high in frame[1]:
                for number in [n for n in self.spaces[space].unacknowledged if low <= n <= high]:
                    del self.spaces[space].unacknowledged[number]
        elif kind == "crypto":
            self.spaces[space].crypto_in[frame[1]] = frame[2]
            self.read_crypto(space)
        elif kind == "stream":
            _, stream, offset, data, _ = frame
            if stream == 0:
                self.stream_ended = self.stream_ended or frame[4]
                self.stream_in[offset] = data
                while self.stream_read in self.stream_in:
                    piece = self.stream_in.pop(self.stream_read)
                    self.stream_read += len(piece)
                    self.stream_bytes += piece
        elif kind == "retire_connection_id":
            self.retired_by_peer.append(frame[1])
        elif kind == "path_challenge":
            self.sock.sendto(
                short_packet(self.peer_id, self.next_application_number(), varint(0x1B) + frame[1] + bytes(16)),
                source,
            )
            self.answered += 1
        elif kind == "path_response":
            if frame[1] == self.challenge:
                self.validated = source
        elif kind == "handshake_done":
            self.connected = True
        elif kind == "reset_stream":
            self.stream_reset = True
        elif kind == "close":
            if self.closed is None:
                self.stream_ended_first = self.stream_ended
            self.closed = frame[1]

    def next_application_number(self):
        state = self.spaces[APPLICATION]
        state.next_number += 1
        return state.next_number - 1

    def read_crypto(self, space):
        state = self.spaces[space]
        while state.crypto_read in state.crypto_in:
            piece = state.crypto_in.pop(state.crypto_read)
            state.crypto_read += len(piece)
            state.crypto_bytes += piece
        buffered = state.crypto_bytes
        while len(buffered) >= 4 and len(buffered) >= 4 + int.from_bytes(buffered[1:4], "big"):
            size = 4 + int.from_bytes(buffered[1:4], "big")
            self.on_handshake_message(buffered[0], buffered[4:size])
            buffered = buffered[size:]
        state.crypto_bytes = buffered

    def on_handshake_message(self, kind, body):
        if self.is_client and kind == 3:
            self.keys[HANDSHAKE] = key_of(body[1:33])
        elif self.is_client and kind == 4:
            traffic_secret, extensions = read_server_handshake(body)
            self.parameters = read_transport_parameters(extensions.get(TP_EXTENSION, b""))
            self.keys[APPLICATION] = key_of(traffic_secret)
            self.send_crypto(HANDSHAKE, handshake_message(2, b"\x01\x00\x00\x00"))
            self.keys[INITIAL] = None
        elif not self.is_client and kind == 1:
            extensions = read_client_initial(body)
            self.parameters = read_transport_parameters(extensions.get(TP_EXTENSION, b""))
            self.peer_id = self.parameters.get(0x0F, self.peer_id)
            handshake_secret, traffic_secret = os.urandom(32), os.urandom(32)
            self.send_crypto(INITIAL, handshake_message(3, b"\x00" + handshake_secret))
            self.keys[HANDSHAKE] = key_of(handshake_secret)
            self.keys[APPLICATION] = key_of(traffic_secret)
            self.send_crypto(HANDSHAKE, server_handshake(traffic_secret, self.own_parameters(self.first_id)))
        elif not self.is_client and kind == 2:
            self.connected = True
            self.send_packet(APPLICATION, [varint(0x1E)])
        elif kind != 5:
            report("unexpected_message", kind)


# --- what the peer does ---------------------------------------------------------------------------------------------


class Peer:
    def __init__(self):
        self.sockets = []
        self.relay = None

    def open_socket(self, port=0):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", port))
        self.sockets.append(sock)
        return sock

    def close_socket(self, sock):
        self.sockets.remove(sock)
        sock.close()

    def pump(self, connection, seconds, until=lambda: False):
        """Reads and answers for at most `seconds`, or until the condition holds."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not until():
            readable, _, _ = select.select(self.sockets, [], [], 0.02)
            for sock in readable:
                try:
                    data, source = sock.recvfrom(65536)
                except OSError:
                    continue
                if self.relay and self.relay.carries(sock, data, source):
                    continue
                if connection.remote is None:
                    connection.remote = source
                connection.receive(data, source)
            connection.acknowledge()
            connection.repeat_lost()
        return until()


class Relay:
    """Stands between the library and this peer's server as a NAT would, and can give the library another port."""

    def __init__(self, peer, server_port):
        self.peer = peer
        self.outside = peer.open_socket()
        self.inside = peer.open_socket()
        self.server = ("127.0.0.1", server_port)
        self.library = None

    def port(self):
        return self.outside.getsockname()[1]

    def rebind(self):
        old = self.inside
        self.inside = self.peer.open_socket()
        self.peer.close_socket(old)

    def carries(self, sock, data, source):
        if sock is self.outside:
            self.library = source
            self.inside.sendto(data, self.server)
            return True
        if sock is self.inside:
            if self.library:
                self.outside.sendto(data, self.library)
            return True
        return False


def read_messages(connection, identifier, count):
    """The messages of the stream that are complete so far; None when the identifier is wrong."""
    data = connection.stream_bytes
    if len(data) < 16:
        return []
    if data[:16] != identifier:
        return None
    found, at = [], 16
    while at + 4 <= len(data) and len(found) < count:
        size = struct.unpack("<I", data[at : at + 4])[0]
        if at + 4 + size > len(data):
            break
        found.append(data[at + 4 : at + 4 + size])
        at += 4 + size
    return found


def rotate_ids(peer, connection, rotations, between):
    """Issues a new id that retires all before it, `rotations` times, and waits for each to be retired."""
    repeated = None
    for _ in range(rotations):
        frame = connection.issue_id()
        repeated = repeated or frame
        newest = max(connection.own_ids)
        if not peer.pump(connection, 5, lambda: newest - 1 in connection.retired_by_peer):
            report("not_retired", newest - 1)
        between()
    # Another stack repeats a frame that it believes lost; the id in it has been retired since.
    connection.send_packet(APPLICATION, [repeated])
    before = connection.addressed.get(max(connection.own_ids), 0)
    peer.pump(connection, 5, lambda: connection.addressed.get(max(connection.own_ids), 0) > before + 2)
    report("retired", *sorted(set(connection.retired_by_peer)))
    report("addressed_newest", connection.addressed.get(max(connection.own_ids), 0) > before)


def run_send(port, identifier, count, options):
    peer = Peer()
    sock = peer.open_socket()
    connection = Connection(True, sock, ("127.0.0.1", port))
    connection.send_crypto(INITIAL, client_initial(connection.own_parameters()))
    if not peer.pump(connection, 10, lambda: connection.connected or connection.closed is not None):
        return report("no_handshake")
    report("connected", connection.closed is None)
    report("parameters", *sorted("%#x" % kind for kind in connection.parameters))
    report("encryption_off", TP_NO_ENCRYPTION in connection.parameters)

    sent = 0

    def send_some(number):
        nonlocal sent
        for _ in range(number):
            if sent < count:
                data = message(sent)
                connection.send_stream((identifier if sent == 0 else b"") + struct.pack("<I", len(data)) + data)
                sent += 1
                peer.pump(connection, 0.01)

    send_some(count // 4)
    if "rotate" in options:
        rotate_ids(peer, connection, 3, lambda: send_some(count // 8))
    if "move" in options:
        old = connection.sock
        connection.sock = peer.open_socket()
        peer.close_socket(old)
        send_some(count // 8)
        peer.pump(connection, 5, lambda: connection.answered > 0 and not connection.unacknowledged())
        report("moved", connection.sock.getsockname()[1], "answered", connection.answered)
    if "vanish" in options:
        data = message(sent)
        connection.send_stream(struct.pack("<I", len(data)) + data[: len(data) // 2])
        peer.pump(connection, 0.2)
        report("vanished")
        sys.stdout.flush()
        os._exit(0)
    send_some(count)
    peer.pump(connection, 10, lambda: not connection.unacknowledged())
    report("sent", sent, "unacknowledged", connection.unacknowledged())
    report("closed", connection.closed)


def run_receive(identifier, count, options):
    peer = Peer()
    sock = peer.open_socket()
    relay = peer.relay = Relay(peer, sock.getsockname()[1]) if "move" in options else None
    report("port", relay.port() if relay else sock.getsockname()[1])

    connection = None
    deadline = time.monotonic() + 20
    while connection is None and time.monotonic() < deadline:
        readable, _, _ = select.select(peer.sockets, [], [], 0.05)
        for ready in readable:
            data, source = ready.recvfrom(65536)
            if relay and relay.carries(ready, data, source):
                continue
            first = next(split_datagram(data, lambda space: -1))
            if isinstance(first, Packet) and first.space == INITIAL and len(data) >= 1200:
                connection = Connection(False, sock, source, first_id=first.destination, peer_id=first.source)
                connection.receive(data, source)
    if connection is None:
        return report("no_client")

    def got(wanted):
        return lambda: (read_messages(connection, identifier, count) or []).__len__() >= wanted

    if not peer.pump(connection, 10, lambda: connection.connected):
        return report("no_handshake")
    report("connected", True)
    report("parameters", *sorted("%#x" % kind for kind in connection.parameters))
    report("encryption_off", TP_NO_ENCRYPTION in connection.parameters)
    peer.pump(connection, 10, got(count // 4))
    if "rotate" in options:
        progress = [count // 4]

        def between():
            progress[0] += count // 8
            peer.pump(connection, 10, got(progress[0]))

        rotate_ids(peer, connection, 3, between)
    if "move" in options:
        relay.rebind()
        now_at = relay.inside.getsockname()
        peer.pump(connection, 10, lambda: connection.validated == now_at)
        report("moved", connection.validated == now_at)
    if "vanish" in options:
        peer.pump(connection, 10, got(count // 2))
        report("vanished")
        os._exit(0)
    if "stop" in options:
        peer.pump(connection, 10, got(count // 2))
        connection.send_packet(APPLICATION, [varint(0x05) + varint(0) + varint(0)])
        # Another stream would be the sender's to open; answering this one is all that it owes.
        report("stopped", "reset", peer.pump(connection, 5, lambda: connection.stream_reset))
        peer.pump(connection, 30, lambda: connection.closed is not None)
        return
    peer.pump(connection, 30, got(count))
    peer.pump(connection, 1)  # so that the last acknowledgements pass the relay
    messages = read_messages(connection, identifier, count)
    if messages is None:
        return report("wrong_identifier")
    report("received", len(messages), "intact", all(m == message(i) for i, m in enumerate(messages)))
    peer.pump(connection, 10, lambda: connection.closed is not None)
    report("closed", "stream_first", connection.stream_ended_first)


def run_versions(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(5)
    first_id, source_id = os.urandom(ID_SIZE), os.urandom(ID_SIZE)
    header = bytes([0xC3]) + (0x1A2A3A4A).to_bytes(4, "big") + bytes([ID_SIZE]) + first_id + bytes([ID_SIZE]) + source_id
    sock.sendto(header + bytes(1200 - len(header)), ("127.0.0.1", port))
    try:
        data, _ = sock.recvfrom(65536)
    except socket.timeout:
        return report("versions")
    reader = Reader(data)
    reader.byte()
    version = reader.number(4)
    destination = reader.take(reader.byte())
    source = reader.take(reader.byte())
    offered = [reader.number(4) for _ in range(len(reader.data[reader.at :]) // 4)]
    ids_swapped = destination == source_id and source == first_id
    report("versions", *offered, "negotiation", version == 0 and ids_swapped)


def main(arguments):
    role = arguments[0]
    if role == "send":
        run_send(int(arguments[1]), bytes.fromhex(arguments[2]), int(arguments[3]), arguments[4:])
    elif role == "receive":
        run_receive(bytes.fromhex(arguments[1]), int(arguments[2]), arguments[3:])
    elif role == "versions":
        run_versions(int(arguments[1]))
    report("done")


if __name__ == "__main__":
    main(sys.argv[1:])
