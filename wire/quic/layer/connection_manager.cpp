#include "wire/quic/layer/connection_manager.h"

#include "core/api_guard.h"

namespace wov_quic::ex {
namespace {

bool fits(const connection_properties_type& wanted, const connection_properties_type& present) {
    return wanted.encrypt == present.encrypt && wanted.send_buffering == present.send_buffering &&
           wanted.round_robin == present.round_robin &&
           (wanted.local.is_unspecified() || present.local.is_unspecified() || wanted.local == present.local) &&
           wanted.remote == present.remote &&
           (wanted.remote.port() == 0 || wanted.remote.port() == present.remote.port());
}

}  // namespace

connection_manager_type::~connection_manager_type() {
    clear_stream_handler();
    std::list<managed_ptr> taken;
    {
        const std::scoped_lock lock(mutex_);
        taken.swap(connections_);
    }
    for (const managed_ptr& managed : taken) managed->connection.close();
}

stream_type connection_manager_type::stream(const connection_properties_type& wanted) {
    const managed_ptr managed = share_or_dial(wanted);
    if (!managed) return {};
    stream_type made(managed->connection, [this, managed] { release(*managed); });

    std::unique_lock lock(mutex_);
    state_changed_.wait(lock, [&] { return managed->state != state_type::connecting; });
    if (managed->state == state_type::closed) return {};
    return made;
}

void connection_manager_type::reference_stream(connection_type& accepted) {
    std::unique_lock lock(mutex_);
    const managed_ptr managed = add(std::move(accepted), state_type::connected);
    lock.unlock();
    open(managed);
}

void connection_manager_type::set_stream_handler(stream_handler handler) {
    const std::scoped_lock lock(handler_mutex_);
    handler_.swap(handler);
}

auto connection_manager_type::share_or_dial(const connection_properties_type& wanted) -> managed_ptr {
    std::unique_lock lock(mutex_);
    for (const managed_ptr& managed : connections_) {
        // One that has ended is still listed while its streams fail, and their owners may ask again at once.
        if (managed->stream_references == 0 || managed->connection.has_ended()) continue;
        if (!fits(wanted, managed->connection.properties())) continue;
        ++managed->stream_references;
        return managed;
    }
    if (wanted.remote.port() == 0) return nullptr;
    managed_ptr dialled = add({context_, wanted}, state_type::connecting);
    lock.unlock();
    open(dialled);
    return dialled;
}

auto connection_manager_type::add(connection_type connection, state_type state) -> managed_ptr {
    return connections_.emplace_back(new managed_connection_type{std::move(connection), state});
}

void connection_manager_type::open(const managed_ptr& managed) {
    // The callbacks keep the entry alive until the connection drops them at its end.
    const bool opened = lib::guarded([&] {
        return managed->connection.open({
            .on_connected = [this, managed] { set_state(managed, state_type::connected); },
            .on_closed = [this, managed](const closed_reason_type&) { set_state(managed, state_type::closed); },
            .on_stream = [this](stream_type& incoming) { on_stream(incoming); },
        });
    });
    if (!opened) set_state(managed, state_type::closed);
}

void connection_manager_type::set_state(const managed_ptr& managed, state_type state) {
    const std::scoped_lock lock(mutex_);
    managed->state = state;
    if (state == state_type::closed) connections_.remove(managed);
    state_changed_.notify_all();
}

void connection_manager_type::release(managed_connection_type& managed) {
    std::unique_lock lock(mutex_);
    if (--managed.stream_references > 0) return;
    lock.unlock();
    managed.connection.shutdown();
}

void connection_manager_type::on_stream(stream_type& incoming) {
    const std::scoped_lock lock(handler_mutex_);
    if (const stream_handler running = handler_) running(incoming);
}

}  // namespace wov_quic::ex
