#pragma once

#include "discovery/change_listeners.h"
#include "discovery/source_record.h"

namespace qel::reference::mdns {

/// One of a finder's ways to learn of sources. It tells its listener when its list changes, from any thread, until its
/// destructor returns.
class source_provider {
public:
    source_provider() = default;
    source_provider(const source_provider&) = delete;
    source_provider& operator=(const source_provider&) = delete;
    virtual ~source_provider() = default;

    /// Appends the sources that it knows now. Any thread may call it.
    virtual void append_sources(source_list& sources) const = 0;
};

}  // namespace qel::reference::mdns
