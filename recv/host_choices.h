#pragma once

#include <mutex>
#include <optional>

#include "recv/control_texts.h"

namespace qel::reference::recv {

/// What the host wants of every source: quality, streams, tally and connection metadata. They are kept here alone, and
/// each connection asks for what it has not passed on yet, so that nothing is lost or doubled while connections come
/// and go. Any thread may call it.
class host_choices {
public:
    /// What one connection has passed on: nothing at first.
    struct told {
        std::optional<std::uint64_t> quality_counter;
        std::optional<stream_request> streams;
        std::string tally;
        std::uint64_t metadata_count = 0;
    };

    /// What it is to send next, in this order.
    struct news {
        std::optional<std::string> quality;
        std::optional<stream_request> streams;
        std::vector<std::string> texts;
    };

    /// For a `QELlib_recv_bandwidth_e`; any other number means the highest.
    explicit host_choices(std::int32_t bandwidth);

    /// These two tell whether anything changed. Neither goes beyond the bandwidth.
    bool set_quality(bool low);
    bool set_streams(stream_request wanted);

    void set_tally(QELlib_tally_t tally);

    /// False for a text that is ignored.
    bool add_connection_metadata(std::string_view text);
    void clear_connection_metadata();

    bool is_quality_low() const;

    /// Brings `so_far` up to date. A source that has routed its receiver elsewhere only hears that no stream is wanted.
    news take_news(told& so_far, bool routed) const;

private:
    const stream_request allowed_;

    mutable std::mutex mutex_;  // guards what follows
    bool quality_low_;
    std::uint64_t quality_counter_ = 0;
    stream_request streams_ = allowed_;
    QELlib_tally_t tally_{};
    std::vector<std::string> connection_metadata_;
    std::uint64_t metadata_count_ = 0;  // of all texts ever added
};

}  // namespace qel::reference::recv
