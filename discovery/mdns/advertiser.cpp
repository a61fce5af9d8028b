/*
 * Keeps one avahi entry group in step with the state of the daemon link: made and committed when
 * the client runs, freed when the host registers anew, forgotten when the client is lost. The name
 * and TXT items are worked out once and serve each new group.
 */
#include "discovery/mdns/advertiser.h"

#include <avahi-client/publish.h>

#include <utility>

#include "discovery/mdns/avahi_link.h"

namespace qel::reference::mdns {

class advertiser::publication final : avahi_link::listener {
public:
    explicit publication(const advertisement& source)
        : instance_name_(instance_name(source.name)), txt_items_(write_txt_items(source)), port_(source.port) {}

    ~publication() {
        // Stopped before the group is freed, as the link's callbacks use the same pointer.
        link_.stop();
        withdraw();
    }

private:
    bool on_running(AvahiClient* client) override {
        if (group_) return true;
        group_ = avahi_entry_group_new(client, nullptr, nullptr);
        if (!group_) return false;
        if (!add_service()) {
            withdraw();
            return false;
        }
        // Nothing is announced until the group is committed.
        avahi_entry_group_commit(group_);
        return true;
    }

    void on_registering() override { withdraw(); }
    // A group is freed along with its client, so the pointer is only dropped.
    void on_client_lost() override { group_ = nullptr; }

    bool add_service() const {
        AvahiStringList* txt = nullptr;
        for (const std::string& item : txt_items_) txt = avahi_string_list_add(txt, item.c_str());
        const int result = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                                AvahiPublishFlags{}, instance_name_.c_str(),
                                                                qel_service_type.data(), nullptr, nullptr, port_, txt);
        // The group has its own copy by now, so the list is freed whether or not adding worked.
        avahi_string_list_free(txt);
        return result >= 0;
    }

    void withdraw() {
        if (group_) avahi_entry_group_free(std::exchange(group_, nullptr));
    }

    const std::string instance_name_;
    const std::vector<std::string> txt_items_;
    const std::uint16_t port_;
    AvahiEntryGroup* group_ = nullptr;
    avahi_link link_{*this};  // last: it calls back while it is made
};

advertiser::advertiser(const advertisement& source) : publication_(std::make_unique<publication>(source)) {}

advertiser::~advertiser() = default;

}  // namespace qel::reference::mdns
