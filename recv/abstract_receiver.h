#pragma once

#include <memory>
#include <string>

#include "recv/frames/receiver_output.h"

namespace qel::reference::recv {

/// A source as the host, a route or a failover names it. Either text may be empty.
struct source_target {
    std::string name;
    std::string url;

    bool empty() const { return name.empty() && url.empty(); }
};

/// What serves one source: the native receiver or a plug-in's. Any thread may call it.
class abstract_receiver {
public:
    virtual ~abstract_receiver() = default;

    /// Where its frames and status are now: null while it is sent on to a source that is not found yet.
    virtual std::shared_ptr<receiver_output> output() const = 0;

    virtual bool is_connected() const = 0;

    /// False when there is no connection or no room.
    virtual bool send_metadata(std::string_view text, std::int64_t timecode) = 0;

    /// Tells the source what has changed in the handle's `host_choices`.
    virtual void announce_choices() = 0;
};

}  // namespace qel::reference::recv
