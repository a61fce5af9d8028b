/*
 * Pairs each transport with the sender settings that bring it about, for use by the benches and
 * for checking afterwards which one was really taken.
 */
#pragma once

#include <array>

namespace bench {

/// How to make a stream between two hosts take one transport.
struct transport {
    const char* label;
    // Must match what the log has after "receiving via ", or the trial fails as having taken
    // another transport.
    const char* logged_as;
    bool is_reliable;
    // Members of a JSON object, without the outer braces.
    const char* sender_configuration;
};

inline constexpr transport quic{"quic", "QUIC", true, R"("rudp": {"send": {"enable": true}})"};
inline constexpr transport multi_tcp{"multi-tcp", "multi-TCP", true, R"("rudp": {"send": {"enable": false}})"};

inline constexpr std::array all_transports{
    quic,
    multi_tcp,
    transport{"single-tcp", "single-TCP", true,
              R"("rudp": {"send": {"enable": false}}, "tcp": {"send": {"enable": false}})"},
    transport{"unicast", "UDP unicast", false,
              R"("rudp": {"send": {"enable": false}}, "tcp": {"send": {"enable": false}},)"
              R"("unicast": {"send": {"enable": true}})"},
    transport{"multicast", "UDP multicast", false, R"("multicast": {"send": {"enable": true}})"},
};

}  // namespace bench
