//! The library's handshake and packet protection, put into quinn through its crypto traits.
//!
//! Five handshake messages ride in CRYPTO frames: the client initial (laid out as a ClientHello up to its extensions),
//! the server initial with the secret of the Handshake level, the server handshake with the 1-RTT secret, the ALPN
//! choice and the transport parameters, the client finished, and a ticket that is ignored. A packet carries as its tag
//! the eight bytes made from its level's secret and eight zeros; headers are not masked. When both sides offer it with
//! transport parameter 0xBAAD, 1-RTT packets carry no tag at all.

use std::any::Any;
use std::collections::VecDeque;
use std::sync::Arc;

use bytes::BytesMut;
use quinn_proto::crypto::{
    self, AeadKey, CryptoError, ExportKeyingMaterialError, HandshakeTokenKey, HeaderKey, HmacKey, KeyPair, Keys,
    PacketKey, UnsupportedVersion,
};
use quinn_proto::transport_parameters::TransportParameters;
use quinn_proto::{ConnectError, ConnectionId, Side, TransportError, TransportErrorCode};

pub const ALPN: &[u8] = b"QEL_SDK_v5";
const INITIAL_SALT: [u8; 20] = [
    0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17, 0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f,
    0x0a,
];
const TAG_SIZE: usize = 16;
const PARAMETERS_EXTENSION: u16 = 57;
const ALPN_EXTENSION: u16 = 16;
const UNTAGGED_PARAMETER: [u8; 5] = [0x80, 0x00, 0xBA, 0xAD, 0x00];

type Secret = [u8; 32];

// The handshake messages' types.
const CLIENT_INITIAL: u8 = 1;
const CLIENT_FINISHED: u8 = 2;
const SERVER_INITIAL: u8 = 3;
const SERVER_HANDSHAKE: u8 = 4;
const TICKET: u8 = 5;

/// The eight bytes that a packet of the level carries as the first half of its tag.
fn key_of(secret: &Secret) -> [u8; 8] {
    let mut key: [u8; 8] = [1, 0, 0, 0, 0, 0, 0, 0];
    for (i, value) in secret.iter().enumerate() {
        key[i % 8] = key[i % 8].wrapping_add(*value);
    }
    key
}

fn initial_secret(first_id: &[u8]) -> Secret {
    let mut secret = [0; 32];
    secret[..20].copy_from_slice(&INITIAL_SALT);
    for (k, value) in first_id.iter().enumerate() {
        secret[(20 + k) % 32] = secret[(20 + k) % 32].wrapping_add(*value);
    }
    secret
}

fn random_secret() -> Secret {
    let mut secret = [0; 32];
    rand::Rng::fill(&mut rand::thread_rng(), &mut secret[..]);
    secret
}

struct Key {
    tag: [u8; 8],
    tagged: bool,
}

impl PacketKey for Key {
    fn encrypt(&self, _packet: u64, buf: &mut [u8], _header_len: usize) {
        if self.tagged {
            let end = buf.len();
            buf[end - TAG_SIZE..end - 8].copy_from_slice(&self.tag);
            buf[end - 8..].fill(0);
        }
    }

    fn decrypt(&self, _packet: u64, _header: &[u8], payload: &mut BytesMut) -> Result<(), CryptoError> {
        if !self.tagged {
            return Ok(());
        }
        let end = payload.len();
        if end < TAG_SIZE || payload[end - TAG_SIZE..end - 8] != self.tag {
            return Err(CryptoError);
        }
        payload.truncate(end - TAG_SIZE);
        Ok(())
    }

    fn tag_len(&self) -> usize {
        if self.tagged {
            TAG_SIZE
        } else {
            0
        }
    }

    fn confidentiality_limit(&self) -> u64 {
        u64::MAX
    }

    fn integrity_limit(&self) -> u64 {
        u64::MAX
    }
}

struct Unmasked;

impl HeaderKey for Unmasked {
    fn decrypt(&self, _pn_offset: usize, _packet: &mut [u8]) {}
    fn encrypt(&self, _pn_offset: usize, _packet: &mut [u8]) {}
    fn sample_size(&self) -> usize {
        16
    }
}

fn packet_key(secret: &Secret, tagged: bool) -> Box<dyn PacketKey> {
    Box::new(Key { tag: key_of(secret), tagged })
}

fn keys(secret: &Secret, tagged: bool) -> Keys {
    Keys {
        header: KeyPair { local: Box::new(Unmasked), remote: Box::new(Unmasked) },
        packet: KeyPair { local: packet_key(secret, tagged), remote: packet_key(secret, tagged) },
    }
}

fn handshake_failure(reason: &str) -> TransportError {
    TransportError { code: TransportErrorCode::PROTOCOL_VIOLATION, frame: None, reason: reason.into() }
}

// --- messages -------------------------------------------------------------------------------------------------------

fn message(kind: u8, body: &[u8]) -> Vec<u8> {
    let mut out = vec![kind];
    out.extend_from_slice(&(body.len() as u32).to_be_bytes()[1..]);
    out.extend_from_slice(body);
    out
}

fn extension(out: &mut Vec<u8>, kind: u16, data: &[u8]) {
    out.extend_from_slice(&kind.to_be_bytes());
    out.extend_from_slice(&(data.len() as u16).to_be_bytes());
    out.extend_from_slice(data);
}

fn alpn_extension(out: &mut Vec<u8>) {
    let mut list = (ALPN.len() as u16 + 1).to_be_bytes().to_vec();
    list.push(ALPN.len() as u8);
    list.extend_from_slice(ALPN);
    extension(out, ALPN_EXTENSION, &list);
}

/// The extensions of a list, by type; none when it is cut short.
fn read_extensions(mut list: &[u8]) -> Option<Vec<(u16, &[u8])>> {
    let mut found = Vec::new();
    while !list.is_empty() {
        if list.len() < 4 {
            return None;
        }
        let kind = u16::from_be_bytes([list[0], list[1]]);
        let size = u16::from_be_bytes([list[2], list[3]]) as usize;
        let data = list.get(4..4 + size)?;
        found.push((kind, data));
        list = &list[4 + size..];
    }
    Some(found)
}

fn offers_alpn(data: &[u8]) -> bool {
    let mut list = data.get(2..).unwrap_or_default();
    while let Some((&size, rest)) = list.split_first() {
        if rest.get(..size as usize) == Some(ALPN) {
            return true;
        }
        list = rest.get(size as usize..).unwrap_or_default();
    }
    false
}

fn find<'a>(extensions: &[(u16, &'a [u8])], kind: u16) -> Option<&'a [u8]> {
    extensions.iter().find(|(each, _)| *each == kind).map(|(_, data)| *data)
}

fn offers_untagged(parameters: &[u8]) -> bool {
    parameters.windows(UNTAGGED_PARAMETER.len()).any(|window| window == UNTAGGED_PARAMETER)
}

// --- the session ----------------------------------------------------------------------------------------------------

/// What the next `write_handshake` gives quinn: bytes for the current level, then maybe the keys of the next.
struct Step {
    bytes: Vec<u8>,
    keys: Option<Keys>,
}

pub struct Session {
    side: Side,
    local_parameters: Vec<u8>,
    peer_parameters: Option<Vec<u8>>,
    offers_untagged: bool,
    untagged: bool,
    handshaking: bool,
    received: Vec<u8>,
    steps: VecDeque<Step>,
    traffic_secret: Secret,
}

impl Session {
    fn new(side: Side, params: &TransportParameters, offers_untagged: bool) -> Self {
        let mut local_parameters = Vec::new();
        params.write(&mut local_parameters);
        if offers_untagged {
            local_parameters.extend_from_slice(&UNTAGGED_PARAMETER);
        }
        Session {
            side,
            local_parameters,
            peer_parameters: None,
            offers_untagged,
            untagged: false,
            handshaking: true,
            received: Vec::new(),
            steps: VecDeque::new(),
            traffic_secret: [0; 32],
        }
    }

    fn client_initial(&self) -> Vec<u8> {
        let mut body = vec![0x03, 0x02];
        body.extend_from_slice(&[0; 32]);
        body.extend_from_slice(&[0, 0, 0, 1, 0]);
        let mut list = Vec::new();
        alpn_extension(&mut list);
        extension(&mut list, PARAMETERS_EXTENSION, &self.local_parameters);
        body.extend_from_slice(&(list.len() as u16).to_be_bytes());
        body.extend_from_slice(&list);
        message(CLIENT_INITIAL, &body)
    }

    fn accept_parameters(&mut self, parameters: &[u8]) {
        self.untagged = self.offers_untagged && offers_untagged(parameters);
        self.peer_parameters = Some(parameters.to_vec());
    }

    fn on_message(&mut self, kind: u8, body: &[u8]) -> Result<(), TransportError> {
        match (self.side, kind) {
            (Side::Server, CLIENT_INITIAL) => self.on_client_initial(body),
            (Side::Server, CLIENT_FINISHED) if body.first().map_or(false, |flag| *flag != 0) => {
                self.handshaking = false;
                Ok(())
            }
            (Side::Client, SERVER_INITIAL) => {
                let secret: Secret = body.get(1..33).ok_or_else(|| handshake_failure("server initial"))?.try_into().unwrap();
                self.steps.push_back(Step { bytes: Vec::new(), keys: Some(keys(&secret, true)) });
                Ok(())
            }
            (Side::Client, SERVER_HANDSHAKE) => self.on_server_handshake(body),
            (Side::Client, TICKET) => Ok(()),
            _ => Err(handshake_failure("unexpected handshake message")),
        }
    }

    fn on_client_initial(&mut self, body: &[u8]) -> Result<(), TransportError> {
        let size = body.get(39..41).ok_or_else(|| handshake_failure("client initial"))?;
        let size = u16::from_be_bytes([size[0], size[1]]) as usize;
        let list = body.get(41..41 + size).ok_or_else(|| handshake_failure("client initial"))?;
        let extensions = read_extensions(list).ok_or_else(|| handshake_failure("client initial"))?;
        if !find(&extensions, ALPN_EXTENSION).map_or(false, offers_alpn) {
            return Err(handshake_failure("no protocol in common"));
        }
        let parameters = find(&extensions, PARAMETERS_EXTENSION).ok_or_else(|| handshake_failure("no parameters"))?;
        self.accept_parameters(parameters);

        let handshake_secret = random_secret();
        self.traffic_secret = random_secret();
        let mut initial = vec![0];
        initial.extend_from_slice(&handshake_secret);
        initial.extend_from_slice(&[0; 3]);
        self.steps.push_back(Step {
            bytes: message(SERVER_INITIAL, &initial),
            keys: Some(keys(&handshake_secret, true)),
        });

        let mut list = Vec::new();
        alpn_extension(&mut list);
        extension(&mut list, PARAMETERS_EXTENSION, &self.local_parameters);
        let mut handshake = self.traffic_secret.to_vec();
        handshake.extend_from_slice(&3u16.to_le_bytes());
        handshake.extend_from_slice(&(list.len() as u16).to_le_bytes());
        handshake.extend_from_slice(&[0; 3]);
        handshake.extend_from_slice(&list);
        handshake.extend_from_slice(&[0; 3]);
        self.steps.push_back(Step {
            bytes: message(SERVER_HANDSHAKE, &handshake),
            keys: Some(keys(&self.traffic_secret, !self.untagged)),
        });
        Ok(())
    }

    fn on_server_handshake(&mut self, body: &[u8]) -> Result<(), TransportError> {
        let cut = || handshake_failure("server handshake");
        self.traffic_secret = body.get(..32).ok_or_else(cut)?.try_into().unwrap();
        let sizes = body.get(32..36).ok_or_else(cut)?;
        let certificate = u16::from_le_bytes([sizes[0], sizes[1]]) as usize;
        let size = u16::from_le_bytes([sizes[2], sizes[3]]) as usize;
        let list = body.get(36 + certificate..36 + certificate + size).ok_or_else(cut)?;
        let extensions = read_extensions(list).ok_or_else(cut)?;
        if !find(&extensions, ALPN_EXTENSION).map_or(false, offers_alpn) {
            return Err(handshake_failure("another protocol"));
        }
        self.accept_parameters(find(&extensions, PARAMETERS_EXTENSION).ok_or_else(cut)?);
        self.handshaking = false;
        self.steps.push_back(Step {
            bytes: message(CLIENT_FINISHED, &[1, 0, 0, 0]),
            keys: Some(keys(&self.traffic_secret, !self.untagged)),
        });
        Ok(())
    }
}

impl crypto::Session for Session {
    fn initial_keys(&self, dst_cid: &ConnectionId, _side: Side) -> Keys {
        keys(&initial_secret(dst_cid), true)
    }

    fn handshake_data(&self) -> Option<Box<dyn Any>> {
        Some(Box::new(ALPN.to_vec()))
    }

    fn peer_identity(&self) -> Option<Box<dyn Any>> {
        None
    }

    fn early_crypto(&self) -> Option<(Box<dyn HeaderKey>, Box<dyn PacketKey>)> {
        None
    }

    fn early_data_accepted(&self) -> Option<bool> {
        None
    }

    fn is_handshaking(&self) -> bool {
        self.handshaking
    }

    fn read_handshake(&mut self, buf: &[u8]) -> Result<bool, TransportError> {
        self.received.extend_from_slice(buf);
        let had_parameters = self.peer_parameters.is_some();
        while self.received.len() >= 4 {
            let size = 4 + u32::from_be_bytes([0, self.received[1], self.received[2], self.received[3]]) as usize;
            if self.received.len() < size {
                break;
            }
            let whole: Vec<u8> = self.received.drain(..size).collect();
            self.on_message(whole[0], &whole[4..])?;
        }
        Ok(!had_parameters && self.peer_parameters.is_some())
    }

    fn transport_parameters(&self) -> Result<Option<TransportParameters>, TransportError> {
        match &self.peer_parameters {
            None => Ok(None),
            Some(bytes) => Ok(Some(TransportParameters::read(self.side, &mut &bytes[..])?)),
        }
    }

    fn write_handshake(&mut self, buf: &mut Vec<u8>) -> Option<Keys> {
        let step = self.steps.pop_front()?;
        buf.extend_from_slice(&step.bytes);
        step.keys
    }

    fn next_1rtt_keys(&mut self) -> Option<KeyPair<Box<dyn PacketKey>>> {
        // A key update adds one to the first byte of the secret.
        self.traffic_secret[0] = self.traffic_secret[0].wrapping_add(1);
        let tagged = !self.untagged;
        Some(KeyPair { local: packet_key(&self.traffic_secret, tagged), remote: packet_key(&self.traffic_secret, tagged) })
    }

    fn is_valid_retry(&self, _orig_dst_cid: &ConnectionId, _header: &[u8], payload: &[u8]) -> bool {
        payload.len() >= TAG_SIZE && payload[payload.len() - TAG_SIZE..payload.len() - 8] == key_of(&[0; 32])
    }

    fn export_keying_material(&self, _: &mut [u8], _: &[u8], _: &[u8]) -> Result<(), ExportKeyingMaterialError> {
        Err(ExportKeyingMaterialError)
    }
}

pub struct ClientConfig {
    pub offers_untagged: bool,
}

impl crypto::ClientConfig for ClientConfig {
    fn start_session(
        self: Arc<Self>,
        _version: u32,
        _server_name: &str,
        params: &TransportParameters,
    ) -> Result<Box<dyn crypto::Session>, ConnectError> {
        let mut session = Session::new(Side::Client, params, self.offers_untagged);
        let initial = session.client_initial();
        session.steps.push_back(Step { bytes: initial, keys: None });
        Ok(Box::new(session))
    }
}

pub struct ServerConfig {
    pub offers_untagged: bool,
}

impl crypto::ServerConfig for ServerConfig {
    fn initial_keys(&self, _version: u32, dst_cid: &ConnectionId, _side: Side) -> Result<Keys, UnsupportedVersion> {
        Ok(keys(&initial_secret(dst_cid), true))
    }

    fn retry_tag(&self, _version: u32, _orig_dst_cid: &ConnectionId, _packet: &[u8]) -> [u8; 16] {
        let mut tag = [0; 16];
        tag[..8].copy_from_slice(&key_of(&[0; 32]));
        tag
    }

    fn start_session(self: Arc<Self>, _version: u32, params: &TransportParameters) -> Box<dyn crypto::Session> {
        Box::new(Session::new(Side::Server, params, self.offers_untagged))
    }
}

// --- keys of the endpoint -------------------------------------------------------------------------------------------

/// Signs stateless-reset tokens and retry tokens with a secret of this process. Nothing here needs more.
pub struct EndpointKey {
    secret: Secret,
}

impl EndpointKey {
    pub fn new() -> Self {
        EndpointKey { secret: random_secret() }
    }

    fn signature(&self, data: &[u8]) -> [u8; 32] {
        use std::hash::{Hash, Hasher};
        let mut out = [0; 32];
        for (i, part) in out.chunks_mut(8).enumerate() {
            let mut hasher = std::collections::hash_map::DefaultHasher::new();
            (i, &self.secret, data).hash(&mut hasher);
            part.copy_from_slice(&hasher.finish().to_le_bytes());
        }
        out
    }
}

impl HmacKey for EndpointKey {
    fn sign(&self, data: &[u8], signature_out: &mut [u8]) {
        signature_out.copy_from_slice(&self.signature(data)[..signature_out.len()]);
    }

    fn signature_len(&self) -> usize {
        32
    }

    fn verify(&self, data: &[u8], signature: &[u8]) -> Result<(), CryptoError> {
        if self.signature(data)[..] == *signature {
            Ok(())
        } else {
            Err(CryptoError)
        }
    }
}

impl HandshakeTokenKey for EndpointKey {
    fn aead_from_hkdf(&self, random_bytes: &[u8]) -> Box<dyn AeadKey> {
        Box::new(EndpointKey { secret: self.signature(random_bytes) })
    }
}

impl AeadKey for EndpointKey {
    fn seal(&self, data: &mut Vec<u8>, additional_data: &[u8]) -> Result<(), CryptoError> {
        let tag = self.signature(&[&data[..], additional_data].concat());
        data.extend_from_slice(&tag[..TAG_SIZE]);
        Ok(())
    }

    fn open<'a>(&self, data: &'a mut [u8], additional_data: &[u8]) -> Result<&'a mut [u8], CryptoError> {
        let size = data.len().checked_sub(TAG_SIZE).ok_or(CryptoError)?;
        let tag = self.signature(&[&data[..size], additional_data].concat());
        if tag[..TAG_SIZE] != data[size..] {
            return Err(CryptoError);
        }
        Ok(&mut data[..size])
    }
}
