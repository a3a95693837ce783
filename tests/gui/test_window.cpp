// A plain GTK window for the screen-recording tests: the title from the
// command line, a given inner size, shown until the process is ended. Each
// mouse press on it is printed as "press X Y" (root coordinates). With "dock"
// it is a dock along the screen's bottom edge that takes its height off the
// work area; with "at X Y" its top-left corner is put there. With "beat"
// after those it is grey and beats about once a second: a 4 kHz click of its
// own sound stream, and the window white for 200 ms from the moment the click
// is heard; a beat comes 10 ms (a third of a 30 fps frame) more than a
// second after the one before, so that four in a row fall all over the time
// between two frames a recorder grabs; each beat prints "beat HEARD DRAWN"
// (the monotonic clock's microseconds of the click's start reaching the
// output and of X having the white frame).
#include <gtk/gtk.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer) {
    std::printf("press %d %d\n", static_cast<int>(event->x_root), static_cast<int>(event->y_root));
    std::fflush(stdout);
    return FALSE;
}

// Reserves the bottom `height` pixels of the screen, `width` wide.
void reserve_bottom(GtkWidget* window, int width, int height) {
    GdkWindow* native = gtk_widget_get_window(window);
    const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
    gdk_property_change(native, gdk_atom_intern("_NET_WM_STRUT_PARTIAL", FALSE), gdk_atom_intern("CARDINAL", FALSE), 32,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(strut), 12);
    gdk_property_change(native, gdk_atom_intern("_NET_WM_STRUT", FALSE), gdk_atom_intern("CARDINAL", FALSE), 32,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(strut), 4);
}

std::int64_t now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

struct Beat {
    GtkWidget* window = nullptr;
    bool white = false;
    std::int64_t heard_us = 0;
    std::int64_t painted_heard_us = 0;  // of the white frame painted, until X has it
};

gboolean on_beat_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* beat = static_cast<Beat*>(data);
    // Grey between beats: a recording of it is not black.
    const double level = beat->white ? 1.0 : 0.4;
    cairo_set_source_rgb(cr, level, level, level);
    cairo_paint(cr);
    if (beat->white && beat->heard_us != 0) {
        beat->painted_heard_us = beat->heard_us;
        beat->heard_us = 0;
    }
    return TRUE;
}

// The white frame is drawn once X has taken the paint handed to it (a busy
// window can be held up between painting and handing over).
void on_after_paint(GdkFrameClock*, gpointer data) {
    auto* beat = static_cast<Beat*>(data);
    if (beat->painted_heard_us == 0) return;
    gdk_display_sync(gdk_display_get_default());
    std::printf("beat %lld %lld\n", static_cast<long long>(beat->painted_heard_us), static_cast<long long>(now_us()));
    std::fflush(stdout);
    beat->painted_heard_us = 0;
}

gboolean beat_off(gpointer data) {
    auto* beat = static_cast<Beat*>(data);
    beat->white = false;
    gtk_widget_queue_draw(beat->window);
    return G_SOURCE_REMOVE;
}

struct Heard {
    Beat* beat;
    std::int64_t at_us;
};

gboolean beat_on(gpointer data) {
    auto* heard = static_cast<Heard*>(data);
    heard->beat->white = true;
    heard->beat->heard_us = heard->at_us;
    gtk_widget_queue_draw(heard->beat->window);
    g_timeout_add(200, beat_off, heard->beat);
    delete heard;
    return G_SOURCE_REMOVE;
}

// Hands a click heard at `at_us` to the window's thread, to turn white then.
gboolean schedule_beat(gpointer data) {
    auto* heard = static_cast<Heard*>(data);
    const std::int64_t wait_us = heard->at_us - now_us();
    g_timeout_add(wait_us > 0 ? static_cast<guint>(wait_us / 1000) : 0, beat_on, heard);
    return G_SOURCE_REMOVE;
}

// Writes the stream in 5 ms blocks, a click every beat. The server's
// latency after a click's first block tells when the end of that block is
// heard; the click begins one block earlier.
void play_beats(Beat* beat) {
    constexpr std::uint32_t kRate = 48000, kBlock = kRate / 200, kClick = kRate * 3 / 100;
    constexpr std::uint32_t kBeat = kRate + 2 * kBlock;
    const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = kBlock * 2 * 6;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = kBlock * 2;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* out =
            pa_simple_new(nullptr, "beat", PA_STREAM_PLAYBACK, nullptr, "beat", &format, nullptr, &attr, &error);
    if (!out) {
        std::fprintf(stderr, "no sound: %s\n", pa_strerror(error));
        return;
    }
    std::vector<std::int16_t> block(kBlock);
    for (std::uint64_t frame = 0;; frame += kBlock) {
        const std::uint64_t into = frame % kBeat;
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            const std::uint64_t f = into + i;
            block[i] = frame >= kBeat && f < kClick
                               ? static_cast<std::int16_t>(20000 * std::sin(2 * M_PI * 4000.0 * f / kRate))
                               : 0;
        }
        if (pa_simple_write(out, block.data(), block.size() * 2, &error) < 0) break;
        if (frame >= kBeat && into == 0) {
            const pa_usec_t latency = pa_simple_get_latency(out, &error);
            const std::int64_t heard = now_us() + static_cast<std::int64_t>(latency) - 5000;
            g_idle_add(schedule_beat, new Heard{beat, heard});
        }
    }
    pa_simple_free(out);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) return 2;
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const bool dock = argc > 4 && std::strcmp(argv[4], "dock") == 0;
    const bool placed = argc > 6 && std::strcmp(argv[4], "at") == 0;
    const bool beats = placed && argc > 7 && std::strcmp(argv[7], "beat") == 0;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    if (dock) {
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DOCK);
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_widget_realize(window);
        reserve_bottom(window, width, height);
        gtk_window_move(GTK_WINDOW(window), 0, 1080 - height);
    } else if (placed) {
        gtk_window_move(GTK_WINDOW(window), std::atoi(argv[5]), std::atoi(argv[6]));
    } else {
        gtk_window_move(GTK_WINDOW(window), 200, 150);
    }
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "button-press-event", G_CALLBACK(on_press), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    static Beat beat;
    if (beats) {
        beat.window = window;
        gtk_widget_set_app_paintable(window, TRUE);
        g_signal_connect(window, "draw", G_CALLBACK(on_beat_draw), &beat);
        std::thread(play_beats, &beat).detach();
    }
    gtk_widget_show_all(window);
    if (beats) g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(on_after_paint), &beat);
    gtk_main();
    return 0;
}
