// Loaded into the real program (LD_PRELOAD) by the roads that time its
// window: a timer on the default main context, the one the program's window
// runs on, notes how long the loop took between two of its ticks, and how
// much of that the loop's thread spent waiting for a processor others held
// (the kernel's run-queue delay of the thread), which a loaded machine adds
// and the program does not. Nothing in the program knows of it. A gap longer
// than kNotedUs, and one tick every kBeatUs besides, is appended to the file
// VELMORA_LOOP_METER names as a line "<CLOCK_MONOTONIC µs of the tick> <µs
// since the tick before> <µs of it waited for a processor>"; the beats tell
// a reader the loop has run past a given moment.
#define _GNU_SOURCE
#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kPeriodMs = 5 };
static const gint64 kNotedUs = 20000;
static const gint64 kBeatUs = 100000;

static int meter_fd = -1;
static int schedstat_fd = -1;  // the loop thread's /proc/…/schedstat, when there is one
static gint64 last_tick_us;
static gint64 last_waited_ns;
static gint64 last_noted_us;  // 0: the first tick is noted, when the loop began to run

// The loop thread's run-queue delay so far ("<on a processor> <waiting> <slices>").
static gint64 waited_ns(void) {
    char text[96];
    const ssize_t got = schedstat_fd < 0 ? -1 : pread(schedstat_fd, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    text[got] = '\0';
    long long ran = 0, waited = 0;
    return sscanf(text, "%lld %lld", &ran, &waited) == 2 ? waited : 0;
}

static gboolean tick(gpointer unused) {
    (void)unused;
    const gint64 now = g_get_monotonic_time();
    const gint64 waited = waited_ns();
    const gint64 gap = now - last_tick_us;
    const gint64 gap_waited = (waited - last_waited_ns) / 1000;
    last_tick_us = now;
    last_waited_ns = waited;
    if (gap > kNotedUs || now - last_noted_us >= kBeatUs) {
        char line[96];
        const int n = snprintf(line, sizeof line, "%" G_GINT64_FORMAT " %" G_GINT64_FORMAT " %" G_GINT64_FORMAT "\n",
                               now, gap, gap_waited);
        // One write of a whole line to a file opened for appending: a reader
        // sees the line whole or not at all.
        if (write(meter_fd, line, (size_t)n) != n) return G_SOURCE_REMOVE;
        last_noted_us = now;
    }
    return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) static void start_meter(void) {
    const char* path = getenv("VELMORA_LOOP_METER");
    // Only the program itself: the processes it starts get neither variable.
    if (!path || strcmp(program_invocation_short_name, "velmora") != 0) return;
    meter_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    unsetenv("LD_PRELOAD");
    unsetenv("VELMORA_LOOP_METER");
    if (meter_fd < 0) return;
    // Loaded before main, on the thread that runs the loop.
    char schedstat[64];
    snprintf(schedstat, sizeof schedstat, "/proc/self/task/%d/schedstat", (int)gettid());
    schedstat_fd = open(schedstat, O_RDONLY | O_CLOEXEC);
    last_tick_us = g_get_monotonic_time();
    last_waited_ns = waited_ns();
    g_timeout_add(kPeriodMs, tick, NULL);
}
