#pragma once

#include "bench/hostile/arena.h"

// Attacks from one address of the sending host's, beside the good sender's, on what a receiving process's transports
// hold of the messages that its receivers' senders are sending them.
namespace hostile {

/// Posing senders on several ports of one address of their own. Each reads the stream request of the victim's receiver
/// that comes, and fills the multi-TCP and UDP unicast ports that it offers with the beginnings of pictures that never
/// end.
void hold_unfinished_transport_messages(arena& field);

}  // namespace hostile
