#include <utility>  // asio 1.22 uses std::exchange without including it

#include <asio/impl/src.hpp>
