#pragma once

#include <cstdint>

namespace qel::reference::recv {

class redirection;

/// What a receiver that serves a route knows of it: the redirection that made the receiver, which follows the route's
/// next hop in its place, and which of that redirection's receivers it is. Empty for a receiver that a host made.
struct route_hop {
    redirection* made_by = nullptr;
    std::uint64_t number = 0;
};

}  // namespace qel::reference::recv
