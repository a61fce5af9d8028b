// Input: lines, each read as a TXT item and as the next bytes from a discovery server and from a dedicated one.
#include "discovery/dedicated/source_xml.h"
#include "discovery/local/service_list.h"
#include "discovery/mdns/txt_record.h"
#include "discovery/tcp/message_reader.h"
#include "fuzz/input.h"

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    mdns::tdns_source_list entries;
    const auto read_lists = [&](std::string_view message) {
        mdns::read_service_list(message, htonl(INADDR_LOOPBACK));
        mdns::apply_server_message(message, entries);
    };

    mdns::message_reader reader;
    mdns::source_list::value_type source;
    for (fuzz::input input({data, size}); !input.empty();) {
        const fuzz::bytes line = input.line();
        mdns::read_txt_items({fuzz::as_text(line)}, source);
        fuzz::require(reader.add(fuzz::as_text(line), read_lists));
    }
    return 0;
}
