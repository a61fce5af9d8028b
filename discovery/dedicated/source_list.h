#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/ip/address.hpp>

#include "discovery/groups.h"

namespace qel::reference::mdns {

struct tdns_source_entry {
    std::string name{};
    /// A sender leaves it 0.0.0.0; the server takes the address of the connection.
    asio::ip::address address{};
    std::uint16_t port = 0;
    group_list groups{};
    std::string metadata{};
};

/// The sources that one dedicated server lists, in the order of their arrival. Adding, replacing or removing one costs
/// the same however long the list is. Not thread-safe.
class tdns_source_list {
public:
    /// A large facility runs a few thousand sources, and a whole list in one message carries no more than some nine
    /// thousand, since its parse tree is bounded. Single additions stop here as well, so that a server that adds
    /// without end makes no finder of the process hold more than this.
    static constexpr std::size_t most_sources = 8192;
    /// Names, groups and metadata are short texts: a few hundred bytes a source, beside the list's own bookkeeping.
    static constexpr std::size_t most_bytes = std::size_t{4} << 20;

    /// At the end, beside any of the same name. False, and nothing changed, when there is no room for it.
    bool append(tdns_source_entry entry);
    /// At the end, in place of the first of the same name. False, and nothing changed, when there is no room for it.
    bool replace(tdns_source_entry entry);
    /// The first of that name, if there is one.
    void remove(std::string_view name);
    void clear();

    std::size_t size() const { return entries_.size(); }
    /// What the sources take in memory, as counted against `most_bytes`.
    std::size_t bytes() const { return bytes_; }

    /// A copy, in the order of their arrival.
    std::vector<tdns_source_entry> entries() const;

private:
    struct stored {
        tdns_source_entry entry;
        std::uint64_t arrival;
        std::size_t bytes;
    };
    using position = std::list<stored>::iterator;

    static std::size_t memory_of(const tdns_source_entry& entry);
    bool has_room(std::size_t added, std::size_t removed_bytes, std::size_t removed_count) const;
    position first_named(std::string_view name);
    void erase(position at);

    std::list<stored> entries_;
    /// Keys view the names inside `entries_`, whose nodes stay where they are.
    std::unordered_multimap<std::string_view, position> by_name_;
    std::size_t bytes_ = 0;
    std::uint64_t arrivals_ = 0;
};

}  // namespace qel::reference::mdns
