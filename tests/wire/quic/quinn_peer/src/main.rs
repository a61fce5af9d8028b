//! A peer of the library's QUIC transport on quinn-proto, a production QUIC stack: quinn does loss recovery,
//! acknowledgements, flow control, connection ids and path validation, and the library's own handshake and packet
//! protection are put in through quinn's crypto traits. It is driven sans-IO over a plain UDP socket, so that it can
//! move its port, drop, delay and reorder its datagrams, pause, vanish, and end a half of its stream.
//!
//!   quinn_peer send PORT IDENTIFIER COUNT [OPTION]...
//!       dials the library's receive transport at 127.0.0.1:PORT and writes COUNT messages on one stream
//!   quinn_peer receive IDENTIFIER COUNT [OPTION]...
//!       prints "port N", at which the library's send transport is to dial it, and reads COUNT messages
//!
//! Options: frames (messages of 226 to 299 kB, as 1080p frames; otherwise 1 to 31 kB), rate=N (messages a second that
//! a sender writes, 60 by default), loss=P (percent of datagrams lost each way), hold=P (percent of the datagrams that
//! it sends held back 2 ms), moves=N (port changes, one a second), rotate (new connection ids every 2 s), update (a
//! key update every 2 s), untagged (offers 1-RTT packets without tags), idle=MS (its idle timeout, 10 s by default),
//! pause=S (a sender writes nothing for S seconds at half the messages, and goes on answering), freeze=S (stops
//! altogether for S seconds at half the messages, as a process that is paused), vanish (falls silent for good at half
//! the messages, a sender in the middle of one), finish-unused and
//! reset-unused (a receiver ends its own half of the stream as it takes it), limit=S (gives up after S seconds, 60 by
//! default).
//!
//! It prints what it saw, one "key value..." line each, and "done" at its end. Message i has the bytes (i + j) mod 251,
//! j counting them.

mod crypto;

use std::collections::{HashMap, VecDeque};
use std::io::ErrorKind;
use std::net::{SocketAddr, UdpSocket};
use std::sync::Arc;
use std::time::{Duration, Instant};

use bytes::BytesMut;
use quinn_proto::{
    ClientConfig, Connection, ConnectionHandle, DatagramEvent, Dir, Endpoint, EndpointConfig, Event, IdleTimeout,
    RandomConnectionIdGenerator, ServerConfig, StreamEvent, StreamId, TransportConfig, VarInt,
};

const ROTATION: Duration = Duration::from_secs(2);
const KEY_UPDATE: Duration = Duration::from_secs(2);
const HOLD: Duration = Duration::from_millis(2);
const MOVE_EVERY: Duration = Duration::from_secs(1);
const ID_SIZE: usize = 8;

fn report(line: String) {
    println!("{}", line);
}

struct Options {
    frames: bool,
    rate: f64,
    loss: u32,
    hold: u32,
    moves: u32,
    rotate: bool,
    update: bool,
    untagged: bool,
    idle: Duration,
    pause: Option<Duration>,
    freeze: Option<Duration>,
    vanish: bool,
    finish_unused: bool,
    reset_unused: bool,
    limit: Duration,
}

impl Options {
    fn read(words: &[String]) -> Options {
        let mut options = Options {
            frames: false,
            rate: 60.0,
            loss: 0,
            hold: 0,
            moves: 0,
            rotate: false,
            update: false,
            untagged: false,
            idle: Duration::from_secs(10),
            pause: None,
            freeze: None,
            vanish: false,
            finish_unused: false,
            reset_unused: false,
            limit: Duration::from_secs(60),
        };
        for word in words {
            let (key, value) = word.split_once('=').unwrap_or((word, ""));
            let number = || value.parse::<u64>().expect("a number");
            match key {
                "frames" => options.frames = true,
                "rate" => options.rate = number() as f64,
                "loss" => options.loss = number() as u32,
                "hold" => options.hold = number() as u32,
                "moves" => options.moves = number() as u32,
                "rotate" => options.rotate = true,
                "update" => options.update = true,
                "untagged" => options.untagged = true,
                "idle" => options.idle = Duration::from_millis(number()),
                "pause" => options.pause = Some(Duration::from_secs(number())),
                "freeze" => options.freeze = Some(Duration::from_secs(number())),
                "vanish" => options.vanish = true,
                "finish-unused" => options.finish_unused = true,
                "reset-unused" => options.reset_unused = true,
                "limit" => options.limit = Duration::from_secs(number()),
                _ => panic!("unknown option {}", word),
            }
        }
        options
    }

    fn message_size(&self, i: usize) -> usize {
        if self.frames {
            226_000 + 7919 * i % 73_000
        } else {
            1000 + 7919 * i % 30_000
        }
    }

    fn message(&self, i: usize) -> Vec<u8> {
        (0..self.message_size(i)).map(|j| ((i + j) % 251) as u8).collect()
    }
}

/// A small generator of its own, so that runs with the same options lose alike.
struct Dice(u64);

impl Dice {
    fn percent(&mut self, chance: u32) -> bool {
        self.0 ^= self.0 << 13;
        self.0 ^= self.0 >> 7;
        self.0 ^= self.0 << 17;
        (self.0 % 100) < chance as u64
    }
}

/// The socket, and what stands between it and quinn: loss, delay, and the port changes of either side.
struct Link {
    socket: UdpSocket,
    dice: Dice,
    loss: u32,
    hold: u32,
    held: VecDeque<(Instant, SocketAddr, Vec<u8>)>,
    /// A server's view of a client that moves: quinn sees the library's datagrams come from these ports in turn.
    seen_as: Option<u16>,
    seen_from: Option<SocketAddr>,
}

impl Link {
    fn new(options: &Options) -> Link {
        Link {
            socket: Self::bind(),
            dice: Dice(0x2545_f491_4f6c_dd1d),
            loss: options.loss,
            hold: options.hold,
            held: VecDeque::new(),
            seen_as: None,
            seen_from: None,
        }
    }

    fn bind() -> UdpSocket {
        let socket = UdpSocket::bind("127.0.0.1:0").expect("a UDP socket");
        socket.set_nonblocking(true).unwrap();
        socket
    }

    fn port(&self) -> u16 {
        self.socket.local_addr().unwrap().port()
    }

    /// A client gets another port, as behind a NAT that rebinds; a server sees its client at another port.
    fn move_on(&mut self, is_client: bool, count: u32) {
        if is_client {
            self.socket = Self::bind();
        } else {
            self.seen_as = Some(20_000 + count as u16);
        }
    }

    fn as_seen(&mut self, from: SocketAddr) -> SocketAddr {
        self.seen_from = Some(from);
        match self.seen_as {
            Some(port) => SocketAddr::new(from.ip(), port),
            None => from,
        }
    }

    fn send(&mut self, now: Instant, to: SocketAddr, datagram: Vec<u8>) {
        if self.dice.percent(self.loss) {
            return;
        }
        // Everything that quinn addresses to the library goes to where the library really is.
        let to = match (self.seen_as, self.seen_from) {
            (Some(_), Some(real)) if to.ip() == real.ip() => real,
            _ => to,
        };
        if self.dice.percent(self.hold) {
            self.held.push_back((now + HOLD, to, datagram));
        } else {
            let _ = self.socket.send_to(&datagram, to);
        }
    }

    fn release(&mut self, now: Instant) {
        while self.held.front().map_or(false, |(due, _, _)| *due <= now) {
            let (_, to, datagram) = self.held.pop_front().unwrap();
            let _ = self.socket.send_to(&datagram, to);
        }
    }

    /// The next datagram that is not lost, without waiting.
    fn receive(&mut self) -> Option<(SocketAddr, BytesMut)> {
        let mut buffer = vec![0; 65536];
        loop {
            match self.socket.recv_from(&mut buffer) {
                Ok((size, from)) => {
                    if self.dice.percent(self.loss) {
                        continue;
                    }
                    return Some((self.as_seen(from), BytesMut::from(&buffer[..size])));
                }
                Err(error) if error.kind() == ErrorKind::Interrupted => continue,
                Err(_) => return None,
            }
        }
    }

    /// Until a datagram comes or the time has passed, at most 50 ms.
    fn wait(&self, until: Instant) {
        let timeout = until.saturating_duration_since(Instant::now());
        let timeout = timeout.max(Duration::from_micros(100)).min(Duration::from_millis(50));
        self.socket.set_nonblocking(false).unwrap();
        self.socket.set_read_timeout(Some(timeout)).unwrap();
        let _ = self.socket.peek(&mut [0; 1]);
        self.socket.set_nonblocking(true).unwrap();
    }
}

/// What one side of the stream does with its bytes.
struct Messages {
    options: Options,
    count: usize,
    identifier: Vec<u8>,
    // the sender's
    written: usize,
    finishing: bool,
    pending: Vec<u8>,
    pending_at: usize,
    // the receiver's
    received: Vec<u8>,
    read: usize,
    intact: bool,
    ended: bool,
}

impl Messages {
    /// The next bytes to write: the identifier first, then each message behind its length.
    fn next(&mut self, index: usize) -> Vec<u8> {
        let body = self.options.message(index);
        let mut out = if index == 0 { self.identifier.clone() } else { Vec::new() };
        out.extend_from_slice(&(body.len() as u32).to_le_bytes());
        out.extend_from_slice(&body);
        out
    }

    /// Takes received bytes, and checks each whole message.
    fn take(&mut self, data: &[u8]) {
        self.received.extend_from_slice(data);
        let mut at = 0;
        if self.read == 0 && self.received.len() >= self.identifier.len() && !self.identifier.is_empty() {
            self.intact &= self.received[..16] == self.identifier[..];
            at = 16;
            self.identifier.clear();
        }
        if !self.identifier.is_empty() {
            return;
        }
        while self.received.len() >= at + 4 {
            let size = u32::from_le_bytes(self.received[at..at + 4].try_into().unwrap()) as usize;
            if self.received.len() < at + 4 + size {
                break;
            }
            self.intact &= self.received[at + 4..at + 4 + size] == self.options.message(self.read)[..];
            self.read += 1;
            at += 4 + size;
        }
        self.received.drain(..at);
    }
}

fn hex_bytes(text: &str) -> Vec<u8> {
    (0..text.len()).step_by(2).map(|i| u8::from_str_radix(&text[i..i + 2], 16).expect("hex")).collect()
}

fn main() {
    let words: Vec<String> = std::env::args().skip(1).collect();
    let is_client = words.first().map(String::as_str) == Some("send");
    let (port, rest) = if is_client {
        (words[1].parse::<u16>().expect("a port"), &words[2..])
    } else {
        (0, &words[1..])
    };
    let options = Options::read(&rest[2..]);
    let count: usize = rest[1].parse().expect("a count");
    let mut messages = Messages {
        count,
        identifier: hex_bytes(&rest[0]),
        written: 0,
        finishing: false,
        pending: Vec::new(),
        pending_at: 0,
        received: Vec::new(),
        read: 0,
        intact: true,
        ended: false,
        options,
    };
    let options = &messages.options;

    let mut transport = TransportConfig::default();
    transport.max_idle_timeout(Some(IdleTimeout::try_from(options.idle).unwrap()));
    let transport = Arc::new(transport);
    let mut endpoint_config = EndpointConfig::new(Arc::new(crypto::EndpointKey::new()));
    let rotate = options.rotate;
    endpoint_config.cid_generator(move || {
        let mut generator = RandomConnectionIdGenerator::new(ID_SIZE);
        if rotate {
            generator.set_lifetime(ROTATION);
        }
        Box::new(generator)
    });
    let server_config = (!is_client).then(|| {
        let mut config = ServerConfig::new(
            Arc::new(crypto::ServerConfig { offers_untagged: options.untagged }),
            Arc::new(crypto::EndpointKey::new()),
        );
        config.transport_config(transport.clone());
        Arc::new(config)
    });
    let mut endpoint = Endpoint::new(Arc::new(endpoint_config), server_config);
    let mut link = Link::new(options);
    let started = Instant::now();

    let mut connection: Option<(ConnectionHandle, Connection)> = None;
    if is_client {
        let mut config = ClientConfig::new(Arc::new(crypto::ClientConfig { offers_untagged: options.untagged }));
        config.transport_config(transport.clone());
        let to = SocketAddr::from(([127, 0, 0, 1], port));
        connection = Some(endpoint.connect(config, to, "127.0.0.1").expect("a connection"));
    } else {
        report(format!("port {}", link.port()));
    }

    let mut stream: Option<StreamId> = None;
    let mut connected_at: Option<Instant> = None;
    let mut last_rotation = Instant::now();
    let mut moves = 0;
    let mut halfway = false;
    let mut resume_at: Option<Instant> = None;
    let mut paused_for = Duration::ZERO;
    let mut finished = false;
    let mut closing = false;
    let mut lost: Option<String> = None;
    let mut events: HashMap<&'static str, u32> = HashMap::new();

    loop {
        let now = Instant::now();
        if now - started > messages.options.limit {
            report("timeout".into());
            break;
        }
        while let Some((from, datagram)) = link.receive() {
            match endpoint.handle(now, from, None, None, datagram) {
                Some((handle, DatagramEvent::NewConnection(made))) if connection.is_none() => {
                    connection = Some((handle, made))
                }
                Some((handle, DatagramEvent::ConnectionEvent(event))) => {
                    if let Some((own, made)) = connection.as_mut() {
                        if *own == handle {
                            made.handle_event(event);
                        }
                    }
                }
                _ => {}
            }
        }
        while let Some(transmit) = endpoint.poll_transmit() {
            link.send(now, transmit.destination, transmit.contents);
        }
        let (handle, conn) = match connection.as_mut() {
            Some(made) => made,
            None => {
                link.wait(now + Duration::from_millis(20));
                continue;
            }
        };
        if conn.poll_timeout().map_or(false, |due| due <= now) {
            conn.handle_timeout(now);
        }
        while let Some(event) = conn.poll_endpoint_events() {
            if let Some(answer) = endpoint.handle_event(*handle, event) {
                conn.handle_event(answer);
            }
        }

        while let Some(event) = conn.poll() {
            match event {
                Event::Connected => {
                    connected_at = Some(now);
                    report("connected".into());
                    if is_client {
                        stream = conn.streams().open(Dir::Bi);
                    }
                }
                Event::ConnectionLost { reason: quinn_proto::ConnectionError::LocallyClosed } => {}
                // Once it has closed, a late datagram may find the other side gone and draw a stateless reset.
                Event::ConnectionLost { .. } if conn.is_closed() && closing => {}
                Event::ConnectionLost { reason } => lost = Some(format!("{}", reason)),
                Event::Stream(StreamEvent::Opened { dir: Dir::Bi }) if stream.is_none() => {
                    stream = conn.streams().accept(Dir::Bi);
                    if let Some(id) = stream {
                        if messages.options.finish_unused {
                            let _ = conn.send_stream(id).finish();
                            report("finished_unused".into());
                        }
                        if messages.options.reset_unused {
                            let _ = conn.send_stream(id).reset(VarInt::from_u32(0));
                            report("reset_unused".into());
                        }
                    }
                }
                Event::Stream(StreamEvent::Finished { .. }) => finished = true,
                Event::Stream(StreamEvent::Stopped { .. }) => {
                    *events.entry("stopped").or_default() += 1;
                }
                _ => {}
            }
        }
        if lost.is_some() {
            break;
        }

        if let (Some(at), Some(id)) = (connected_at, stream) {
            if messages.options.moves > moves && now - at >= MOVE_EVERY * (moves + 1) {
                moves += 1;
                link.move_on(is_client, moves);
                report(format!("moved {}", moves));
            }
            if messages.options.update && now - last_rotation >= KEY_UPDATE {
                conn.initiate_key_update();
                last_rotation = now;
                *events.entry("key_updates").or_default() += 1;
            }
            if resume_at.map_or(false, |due| now >= due) {
                resume_at = None;
                paused_for += messages.options.pause.unwrap_or_default();
                report("resumed".into());
            }
            if is_client && resume_at.is_none() {
                write(conn, id, &mut messages, now - at - paused_for);
            } else if !is_client {
                read(conn, id, &mut messages);
            }
            let progress = if is_client { messages.written } else { messages.read };
            if progress * 2 >= messages.count && !halfway {
                halfway = true;
                if let Some(pause) = messages.options.pause {
                    // Sends nothing for a while, as a still picture or a paused playout, and goes on answering.
                    report("paused".into());
                    resume_at = Some(now + pause);
                }
                if let Some(freeze) = messages.options.freeze {
                    report("frozen".into());
                    std::thread::sleep(freeze);
                    report("thawed".into());
                    continue;
                }
                if messages.options.vanish {
                    // In the middle of a message, so that the receiver has one to give up.
                    if is_client {
                        let half = messages.next(messages.written);
                        let _ = conn.send_stream(id).write(&half[..half.len() / 2]);
                        while let Some(transmit) = conn.poll_transmit(now, 1) {
                            link.send(now, transmit.destination, transmit.contents);
                        }
                    }
                    report("vanished".into());
                    std::thread::sleep(messages.options.limit.saturating_sub(started.elapsed()));
                    return;
                }
            }
            // A receiver lets the sender end the stream first, as the library's own receivers do.
            let done = if is_client { finished } else { messages.ended };
            if done && !closing {
                conn.close(now, VarInt::from_u32(0), bytes::Bytes::new());
                closing = true;
            }
        }

        while let Some(transmit) = conn.poll_transmit(now, 1) {
            link.send(now, transmit.destination, transmit.contents);
        }
        link.release(now);
        if conn.is_drained() {
            break;
        }
        let mut due = conn.poll_timeout().unwrap_or(now + Duration::from_millis(50));
        if let Some((release, _, _)) = link.held.front() {
            due = due.min(*release);
        }
        if is_client && stream.is_some() && messages.written < messages.count {
            due = due.min(now + Duration::from_millis(2));
        }
        link.wait(due);
    }

    if let Some((_, conn)) = connection.as_ref() {
        let stats = conn.stats();
        report(format!(
            "stats sent {} lost {} congestion_events {} pings_received {} acks_received {} acks_sent {} rtt_us {}",
            stats.path.sent_packets,
            stats.path.lost_packets,
            stats.path.congestion_events,
            stats.frame_rx.ping,
            stats.frame_rx.acks,
            stats.frame_tx.acks,
            stats.path.rtt.as_micros()
        ));
    }
    if !is_client {
        report(format!("received {} intact {}", messages.read, messages.intact));
    } else {
        report(format!("sent {} finished {}", messages.written, finished));
    }
    for (name, value) in events {
        report(format!("{} {}", name, value));
    }
    report(format!("closed {}", lost.unwrap_or_else(|| "None".into())));
    report("done".into());
}

/// Writes what is due by the rate, as far as flow control lets it.
fn write(conn: &mut Connection, id: StreamId, messages: &mut Messages, since: Duration) {
    loop {
        if messages.pending_at == messages.pending.len() {
            let due = (since.as_secs_f64() * messages.options.rate) as usize + 1;
            if messages.written >= messages.count.min(due) {
                if messages.written == messages.count && !messages.finishing {
                    let _ = conn.send_stream(id).finish();
                    messages.finishing = true;
                }
                return;
            }
            messages.pending = messages.next(messages.written);
            messages.pending_at = 0;
            messages.written += 1;
        }
        match conn.send_stream(id).write(&messages.pending[messages.pending_at..]) {
            Ok(size) if size > 0 => messages.pending_at += size,
            _ => return,
        }
    }
}

fn read(conn: &mut Connection, id: StreamId, messages: &mut Messages) {
    let mut receiving = conn.recv_stream(id);
    let mut chunks = match receiving.read(true) {
        Ok(chunks) => chunks,
        Err(_) => return,
    };
    loop {
        match chunks.next(usize::MAX) {
            Ok(Some(chunk)) => messages.take(&chunk.bytes),
            Ok(None) | Err(quinn_proto::ReadError::Reset(_)) => {
                messages.ended = true;
                break;
            }
            Err(_) => break,
        }
    }
    let _ = chunks.finalize();
}
