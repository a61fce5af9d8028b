#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QELlib.h"
#include "core/init.h"
#include "discovery/finder.h"

namespace qel::reference::mdns {

/// What a find handle stands for: a finder, the name filter, and the list that the host was given last. Any thread may
/// wait; one at a time may list.
class find_instance {
public:
    find_instance(const config::configuration& settings, const QELlib_find_create_v2_t& create);

    bool wait_for_sources(std::uint32_t timeout_ms);

    /// The sources that pass the filter, and behind them an entry of null pointers. Valid until the next call of
    /// either.
    const std::vector<QELlib_source_t>& current_sources();
    const std::vector<QELlib_source_v2_t>& current_sources_v2();

private:
    template <class Source>
    const std::vector<Source>& list_into(std::vector<Source>& array);

    qellib_init init_;
    finder finder_;
    std::function<bool(const std::string&)> name_filter_;  // empty when there is none
    source_list snapshot_;
    std::vector<QELlib_source_t> array_;
    std::vector<QELlib_source_v2_t> array_v2_;
};

}  // namespace qel::reference::mdns
