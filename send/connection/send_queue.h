#pragma once

#include <deque>

#include "wire/buffer_item.h"

namespace qel::reference::send {

/// The messages that wait for one receiver, and the rules for a receiver that can't keep up: its video is thinned
/// first, and it is given up when too much waits all the same. The connection locks it.
class send_queue {
public:
    /// So many waiting items end the connection.
    static constexpr std::size_t limit = 17;

    /// One more tally echo than this takes the place of the oldest.
    static constexpr std::ptrdiff_t max_tally_echoes = 8;

    /// Only items of the stream count towards the limit: a greeting can be longer than it, and tally echoes come as
    /// fast as any other receiver likes.
    enum class origin { stream, greeting, tally_echo };

    struct taken {
        item_ptr item;
        bool dropped = false;  // it is not to be sent
    };

    void push(item_ptr item, origin from = origin::stream);

    /// The oldest item. There must be one.
    taken pop();

    bool empty() const { return entries_.empty(); }
    bool is_over_limit() const { return counted_ >= limit; }

private:
    struct entry {
        item_ptr item;
        origin from;
    };

    void make_room_for_tally_echo();

    std::deque<entry> entries_;
    std::size_t counted_ = 0;
    int queued_video_ = 0;
    float average_video_depth_ = 0;
};

}  // namespace qel::reference::send
