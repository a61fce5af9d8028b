#pragma once

#include "bench/hostile/arena.h"

// Attacks from one address of the receiving host's on what a sending host shares among all its peers: the memory that
// its control connections read into, their slots, and the slots of its port 5960. Each checks that a peer at another
// address is served meanwhile.
namespace hostile {

/// Receivers that introduce themselves, then leave half of each of their long texts unsent.
void hold_halves_of_texts(arena& field);

/// Receivers that introduce themselves, ask for nothing and read.
void crowd_control_connections(arena& field);

/// Clients of port 5960 that read every list.
void crowd_list_clients(arena& field);

}  // namespace hostile
