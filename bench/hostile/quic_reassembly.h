#pragma once

#include "bench/hostile/arena.h"

// An attack from one address of the sending host's, beside the good sender's, on what a receiving process's QUIC stack
// holds of the streams that come to it: bytes that wait for earlier ones, and streams that wait for their first.
namespace hostile {

/// As many connections as one address may have, each sending ahead on one stream all that its window lets it, behind a
/// first byte that never comes, and starting a thousand streams with their second byte alone.
void send_quic_streams_ahead(arena& field);

}  // namespace hostile
