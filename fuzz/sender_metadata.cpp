// Input: a line for each text that a receiver sends.
#include "fuzz/input.h"
#include "send/connection/control_metadata.h"
#include "wire/metadata_filters.h"

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qel::reference::send;
    stream_state state;
    for (fuzz::input input({data, size}); !input.empty();) {
        // Named so that its bytes outlive both views below. The state carries over from line to
        // line, while the filter's answer is dropped: only running it matters.
        const fuzz::bytes line = input.line();
        control_metadata(fuzz::as_text(line)).apply(state, {true, true, true, true});
        wire::is_internal_metadata_from_receiver(fuzz::as_text(line));
    }
    return 0;
}
