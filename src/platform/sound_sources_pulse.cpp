#include "platform/sound_sources.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

struct Listing {
    bool ready = false;
    bool failed = false;
    bool server_done = false;
    bool sources_done = false;
    std::string default_source;
    std::string server_name;  // with its version
    std::vector<SoundSource> sources;
};

void on_state(pa_context* context, void* data) {
    auto* listing = static_cast<Listing*>(data);
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) listing->ready = true;
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) listing->failed = true;
}

void on_server(pa_context*, const pa_server_info* info, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (info && info->default_source_name) listing->default_source = info->default_source_name;
    if (info && info->server_name)
        listing->server_name =
                std::string(info->server_name) + (info->server_version ? std::string(" ") + info->server_version : "");
    listing->server_done = true;
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol != 0) {
        listing->sources_done = true;
        return;
    }
    // An output's monitor is the computer's sound, not a microphone.
    if (!info || info->monitor_of_sink != PA_INVALID_INDEX || !info->name) return;
    listing->sources.push_back({info->name, info->description ? info->description : "", false});
}

// One look at the server: its info, and its sources when `sources` is set.
// Error: no server answered within 4 s.
lib::Result<Listing> look(bool sources) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return lib::fail("нет памяти для звукового клиента");
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Velmora");
    Listing listing;
    listing.sources_done = !sources;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    const auto run_until = [&](auto done) {
        while (!done() && !listing.failed && std::chrono::steady_clock::now() < give_up) {
            if (pa_mainloop_iterate(loop, 0, nullptr) < 0) break;
            if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    lib::Result<Listing> result = lib::fail("звуковой сервер не отвечает");
    if (context) {
        pa_context_set_state_callback(context, &on_state, &listing);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
            run_until([&] { return listing.ready; })) {
            if (pa_operation* asked = pa_context_get_server_info(context, &on_server, &listing))
                pa_operation_unref(asked);
            if (sources)
                if (pa_operation* asked = pa_context_get_source_info_list(context, &on_source, &listing))
                    pa_operation_unref(asked);
            if (run_until([&] { return listing.server_done && listing.sources_done; })) result = std::move(listing);
        }
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return result;
}

}  // namespace

lib::Result<std::vector<SoundSource>> list_microphone_sources() {
    auto listing = look(true);
    if (!listing) return lib::fail(listing.error());
    for (auto& source : listing->sources) source.is_default = source.id == listing->default_source;
    return std::move(listing->sources);
}

lib::Result<std::string> sound_server_name() {
    auto listing = look(false);
    if (!listing) return lib::fail(listing.error());
    if (listing->server_name.empty()) return std::string("?");
    return listing->server_name;
}

}  // namespace platform
