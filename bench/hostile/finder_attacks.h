#pragma once

#include "bench/hostile/arena.h"

// Attacks on the finders of a receiving host, from servers that it asks for sources.
namespace hostile {

/// A dedicated discovery server that adds a new source, each at an address of its own, as fast as the finder reads.
void add_sources_without_end(arena& field);

/// A port-5960 server that writes a new list of a megabyte every 10 ms.
void flood_lists(arena& field);

}  // namespace hostile
