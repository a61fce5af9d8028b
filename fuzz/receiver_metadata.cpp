// Input: a line for each text that a sender sends.
#include "fuzz/input.h"
#include "recv/frames/receiver_output.h"
#include "recv/input/received_status.h"
#include "wire/info_blocks.h"

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qel::reference::recv;
    capture_signal signal;
    receiver_output output(signal);
    received_status status(output, 1);
    // One status handles all the lines in turn. Each line is a temporary that as_text only views,
    // so the message is built and handled within one statement.
    for (fuzz::input input({data, size}); !input.empty();)
        status.handle(*wire::metadata_info{0, fuzz::as_text(input.line())}.to_message());
    return 0;
}
