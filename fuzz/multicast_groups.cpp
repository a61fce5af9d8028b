// Input: a line for each text that a sender sends.
//
// Besides not crashing: a receiver joins what the sender announced, on the port that it wrote, and never a group of
// the block that the local network's own protocols use.
#include "fuzz/input.h"
#include "recv/frames/receiver_output.h"
#include "recv/input/received_status.h"
#include "recv/native/group_to_join.h"
#include "wire/info_blocks.h"

namespace {

using namespace qel::reference::recv;

/// The port as the text after the last colon writes it, without the blanks, plus sign and leading zeros that a reader
/// skips.
std::string written_port(std::string_view announced) {
    std::string_view text = announced.substr(announced.rfind(':') + 1);
    text.remove_prefix(std::min(text.find_first_not_of(" \t\n\v\f\r"), text.size()));
    if (text.starts_with('+')) text.remove_prefix(1);
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    return std::string(text.substr(0, text.find_first_not_of("0123456789")));
}

void check_join(const std::optional<multicast_group>& announced) {
    if (!announced || announced->address.empty()) return;
    const std::optional<group_endpoint> joined = group_to_join(announced->address);
    if (!joined) return;
    fuzz::require(joined->port != 0 && written_port(announced->address) == std::to_string(joined->port));
    if (!is_joinable_group(joined->address)) return;
    fuzz::require(joined->address.is_multicast());
    fuzz::require(!joined->address.is_v4() || joined->address.to_v4().to_uint() >> 8 != 0xE00000);  // 224.0.0.0/24
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    capture_signal signal;
    receiver_output output(signal);
    received_status status(output, 1);
    for (fuzz::input input({data, size}); !input.empty();) {
        const metadata_outcome outcome =
            status.handle(*wire::metadata_info{0, fuzz::as_text(input.line())}.to_message());
        if (!outcome.multicast) continue;
        check_join(outcome.multicast->low_quality_video);
        check_join(outcome.multicast->high_quality_video);
        check_join(outcome.multicast->audio);
    }
    return 0;
}
