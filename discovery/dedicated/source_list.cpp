/*
 * Keeps entries in a linked list in order of arrival, with a hash index from name to list node, so
 * that a change needs no walk through the list. The estimated size of an entry is stored beside it
 * and summed in `bytes_`, and room is checked before anything is altered. List and index must
 * change together, since the index's keys view names held in the list nodes.
 */
#include "discovery/dedicated/source_list.h"

namespace qel::reference::mdns {
namespace {

/// What a list node and an index node take beside the entry itself.
constexpr std::size_t bookkeeping_bytes = 96;

}  // namespace

std::size_t tdns_source_list::memory_of(const tdns_source_entry& entry) {
    std::size_t size = sizeof(stored) + bookkeeping_bytes + entry.name.size() + entry.metadata.size();
    for (const std::string& group : entry.groups) size += sizeof group + group.size();
    return size;
}

// What is removed must belong to a listed entry, or the unsigned subtractions wrap. With 8192
// entries an addition fails on 8192 < 8192, while a replacement passes with 8191.
bool tdns_source_list::has_room(std::size_t added, std::size_t removed_bytes, std::size_t removed_count) const {
    return entries_.size() - removed_count < most_sources && bytes_ - removed_bytes + added <= most_bytes;
}

bool tdns_source_list::append(tdns_source_entry entry) {
    const std::size_t size = memory_of(entry);
    if (!has_room(size, 0, 0)) return false;
    entries_.push_back({std::move(entry), arrivals_++, size});
    const position added = std::prev(entries_.end());
    // The key comes from the stored entry, since the name in the parameter has been moved away.
    by_name_.emplace(added->entry.name, added);
    bytes_ += size;
    return true;
}

bool tdns_source_list::replace(tdns_source_entry entry) {
    const position old = first_named(entry.name);
    const bool replaces = old != entries_.end();
    // Checked with the old entry counted out, and before it is erased: a refusal leaves it in
    // place, and the append below cannot fail.
    if (!has_room(memory_of(entry), replaces ? old->bytes : 0, replaces ? 1 : 0)) return false;
    if (replaces) erase(old);
    return append(std::move(entry));
}

void tdns_source_list::remove(std::string_view name) {
    if (const position found = first_named(name); found != entries_.end()) erase(found);
}

void tdns_source_list::clear() {
    by_name_.clear();
    entries_.clear();
    bytes_ = 0;
}

std::vector<tdns_source_entry> tdns_source_list::entries() const {
    std::vector<tdns_source_entry> copy;
    copy.reserve(entries_.size());
    for (const stored& each : entries_) copy.push_back(each.entry);
    return copy;
}

tdns_source_list::position tdns_source_list::first_named(std::string_view name) {
    // Only a whole list may name a source twice, so the run of equal names is short.
    position found = entries_.end();
    const auto [begin, end] = by_name_.equal_range(name);
    // The index promises no order among equal names, so the arrival numbers decide which is first.
    for (auto each = begin; each != end; ++each)
        if (found == entries_.end() || each->second->arrival < found->arrival) found = each->second;
    return found;
}

void tdns_source_list::erase(position at) {
    const auto [begin, end] = by_name_.equal_range(at->entry.name);
    for (auto each = begin; each != end; ++each)
        if (each->second == at) {
            // Done before the list node goes, since the key views its name. The loop must stop
            // here, as `each` is no longer valid.
            by_name_.erase(each);
            break;
        }
    bytes_ -= at->bytes;
    entries_.erase(at);
}

}  // namespace qel::reference::mdns
