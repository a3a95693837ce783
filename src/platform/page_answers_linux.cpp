/*
 * Watches a web view by evaluating a trivial script on a timer, with at most one ask pending. A
 * committed load allows asking, and the end of the web process stops it until the next commit. An
 * ask left pending too long makes on_tick terminate the process and set a flag that
 * ended_for_not_answering reads and clears. The state hangs on the view as object data, where the
 * callbacks find it.
 */
#include "platform/page_answers_linux.h"

namespace platform {
namespace {

constexpr guint kAskEverySeconds = 2;
constexpr const char* kWatchKey = "vl-answer-watch";

struct AnswerWatch {
    WebKitWebView* view = nullptr;
    guint timer = 0;
    // The ask not answered yet, and when it went.
    GCancellable* asking = nullptr;
    gint64 asked_at_us = 0;
    // Between an end of the page's process and the next page's commit
    // nothing is asked: an ask would start a process outside the program's
    // own plan for reloading.
    bool page_there = false;
    bool ended_here = false;
};

AnswerWatch* watch_of(WebKitWebView* view) {
    return static_cast<AnswerWatch*>(g_object_get_data(G_OBJECT(view), kWatchKey));
}

// Gives up the watch's reference only; the pending callback holds its own and still runs.
void drop_ask(AnswerWatch& watch) {
    if (!watch.asking) return;
    g_cancellable_cancel(watch.asking);
    g_object_unref(watch.asking);
    watch.asking = nullptr;
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* ask = static_cast<GCancellable*>(data);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    // The result itself does not matter: a failed evaluation that was not cancelled counts as an
    // answer too.
    if (value) g_object_unref(value);
    // An ask dropped (process ended, view gone) is not an answer.
    if (!g_cancellable_is_cancelled(ask))
        if (AnswerWatch* watch = watch_of(WEBKIT_WEB_VIEW(source)); watch && watch->asking == ask) drop_ask(*watch);
    // Releases the reference taken for this callback when the ask was sent.
    g_object_unref(ask);
}

gboolean on_tick(gpointer data) {
    AnswerWatch& watch = *static_cast<AnswerWatch*>(data);
    if (!watch.page_there) return G_SOURCE_CONTINUE;
    if (watch.asking) {
        // The limit is checked only on ticks: with 2 seconds between them and a limit of 15, an
        // ask is given up on the eighth tick after it, at about 16 seconds.
        const gint64 waited_us = g_get_monotonic_time() - watch.asked_at_us;
        if (waited_us < std::chrono::duration_cast<std::chrono::microseconds>(kPageAnswerLimit).count())
            return G_SOURCE_CONTINUE;
        drop_ask(watch);
        // Set before the termination, so that handlers of the process's end can already see it.
        watch.ended_here = true;
        watch.page_there = false;
        webkit_web_view_terminate_web_process(watch.view);
        return G_SOURCE_CONTINUE;
    }
    watch.asking = g_cancellable_new();
    watch.asked_at_us = g_get_monotonic_time();
    webkit_web_view_evaluate_javascript(watch.view, "0", -1, nullptr, nullptr, watch.asking, on_answer,
                                        g_object_ref(watch.asking));
    return G_SOURCE_CONTINUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (AnswerWatch* watch = watch_of(view)) watch->page_there = true;
}

// Leaves `ended_here` alone, for ended_for_not_answering to read afterwards.
void on_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    if (AnswerWatch* watch = watch_of(view)) {
        drop_ask(*watch);
        watch->page_there = false;
    }
}

// The widget is torn down before the object goes: nothing is asked of it after.
void on_view_destroyed(GtkWidget* view, gpointer) {
    if (AnswerWatch* watch = watch_of(WEBKIT_WEB_VIEW(view))) {
        if (watch->timer) g_source_remove(watch->timer);
        // Zeroed so that the cleanup of the object data does not remove the same source again.
        watch->timer = 0;
        drop_ask(*watch);
        watch->page_there = false;
    }
}

}  // namespace

void watch_page_answers(WebKitWebView* view) {
    auto* watch = new AnswerWatch;
    watch->view = view;
    g_object_set_data_full(G_OBJECT(view), kWatchKey, watch, [](gpointer held) {
        auto* gone = static_cast<AnswerWatch*>(held);
        // The timer holds a bare pointer to the watch, so it must be gone before the delete.
        if (gone->timer) g_source_remove(gone->timer);
        drop_ask(*gone);
        delete gone;
    });
    watch->timer = g_timeout_add_seconds(kAskEverySeconds, on_tick, watch);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_ended), nullptr);
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), nullptr);
}

bool ended_for_not_answering(WebKitWebView* view) {
    AnswerWatch* watch = watch_of(view);
    if (!watch || !watch->ended_here) return false;
    // Cleared on reading, so a later end for another reason is not taken for this one.
    watch->ended_here = false;
    return true;
}

}  // namespace platform
