// Input: a URL as a receiver reads it from a found source, a failover text or its host.
//
// Besides not crashing: only a host name is looked up, and only in the "host:port" form; what is read has an address
// and a port, and its own text reads back the same.
#include <netdb.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/input.h"
#include "recv/native/source_address.h"

namespace {

/// The names that the harness knows, as a resolver would answer them, and the names asked for.
constexpr std::string_view known_name = "camera";
constexpr std::uint32_t known_address = 0xC0000207;  // 192.0.2.7
std::vector<std::string> names_asked;

}  // namespace

// The receiver's look-up of a host name, which would otherwise ask the system's resolver.
extern "C" int getaddrinfo(const char* node, const char*, const addrinfo* hints, addrinfo** results) {
    names_asked.emplace_back(node ? node : "");
    if (!node || node != known_name || !hints || hints->ai_family != AF_INET) return EAI_NONAME;
    auto* const address =
        new sockaddr_in{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(known_address)}, .sin_zero = {}};
    *results = new addrinfo{.ai_flags = 0,
                            .ai_family = AF_INET,
                            .ai_socktype = 0,
                            .ai_protocol = 0,
                            .ai_addrlen = sizeof *address,
                            .ai_addr = reinterpret_cast<sockaddr*>(address),
                            .ai_canonname = nullptr,
                            .ai_next = nullptr};
    return 0;
}

extern "C" void freeaddrinfo(addrinfo* results) {
    delete reinterpret_cast<sockaddr_in*>(results->ai_addr);
    delete results;
}

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using qel::reference::recv::source_address;
    // Every URL reaches the receiver as a C string.
    const std::string_view input = fuzz::as_text({data, size});
    const std::string url(input.substr(0, input.find('\0')));
    names_asked.clear();
    const std::optional<source_address> read = source_address::parse(url);

    const bool is_qel_url = url.starts_with("qel://");
    fuzz::require(names_asked.empty() || (!is_qel_url && names_asked == std::vector{url.substr(0, url.rfind(':'))}));
    if (!read) return 0;

    fuzz::require(read->address != 0 && read->port != 0);
    if (!names_asked.empty() && names_asked.front() == known_name) fuzz::require(read->address == htonl(known_address));

    names_asked.clear();
    fuzz::require(source_address::parse(read->to_text()) == read && names_asked.empty());
    return 0;
}
