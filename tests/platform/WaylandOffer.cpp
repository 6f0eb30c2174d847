// Puts one offer on a Wayland compositor's clipboard, through its data
// control, with the MIME types given, and serves it until another copy
// replaces it, from a process of its own: every type is sent as the text given, but
// "x-kde-passwordManagerHint", which is sent as "secret". Prints "offered"
// once the compositor has the offer.
//   wayland_offer <text> <type>…
#include "wlr-data-control-unstable-v1-client.h"

#include <wayland-client.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct State {
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    std::string text;
    bool cancelled = false;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* state = static_cast<State*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0)
        state->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
        state->manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
}

void send(void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd)
{
    const std::string bytes
        = std::strcmp(type, "x-kde-passwordManagerHint") == 0 ? "secret" : static_cast<State*>(data)->text;
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count <= 0)
            break;
        written += size_t(count);
    }
    ::close(fd);
}

void cancelled(void* data, zwlr_data_control_source_v1*)
{
    static_cast<State*>(data)->cancelled = true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return 1;
    State state;
    state.text = argv[1];
    static const wl_registry_listener registryListener = {global, [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(wl_display_get_registry(display), &registryListener, &state);
    wl_display_roundtrip(display);
    if (!state.seat || !state.manager)
        return 1;
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(state.manager);
    static const zwlr_data_control_source_v1_listener sourceListener = {send, cancelled};
    zwlr_data_control_source_v1_add_listener(source, &sourceListener, &state);
    for (int i = 2; i < argc; ++i)
        zwlr_data_control_source_v1_offer(source, argv[i]);
    zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(state.manager, state.seat);
    zwlr_data_control_device_v1_set_selection(device, source);
    wl_display_roundtrip(display);
    std::puts("offered");
    std::fflush(stdout);
    // Like wl-copy, the copy is served from a process of its own.
    if (::fork() != 0)
        ::_exit(0);
    while (!state.cancelled && wl_display_dispatch(display) != -1) {
    }
    wl_display_disconnect(display);
    return 0;
}
