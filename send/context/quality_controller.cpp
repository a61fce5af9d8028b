#include "send/context/quality_controller.h"

#include "codecs/vorq/encode/quantiser.h"
#include "codecs/vorq/frame_header.h"
#include "send/host_data.h"

namespace qel::reference::send {

void quality_controller::update(const video_frame& frame, float scale) {
    std::array<std::uint8_t, 8> start;
    const auto header = vorq::frame_header::read(copy_blocks(frame.blocks, start));
    if (!header || frame.info.format == wire::frame_format::field_1) return;
    const bool progressive = frame.info.format == wire::frame_format::progressive;

    const std::scoped_lock lock(mutex_);
    if (frame.shape() != shape_ || progressive != progressive_) {
        shape_ = frame.shape();
        progressive_ = progressive;
        sizes_.set_target(target_frame_size(shape_, scale) / (progressive ? 1 : 2));
    }
    const auto size = static_cast<std::int64_t>(wire::total_size(frame.blocks));
    proposal_ = sizes_.propose_quality(size, header->quality).value_or(proposal_);
}

int quality_controller::proposal() const {
    const std::scoped_lock lock(mutex_);
    return vorq::snap_quality(proposal_);
}

}  // namespace qel::reference::send
