#pragma once
// The toolkit's event loop (GTK): set-up, running, and moving work onto its thread.
#include <chrono>
#include <functional>

namespace platform {

// Opens the display; false when there is none.
bool gui_init();

// Runs the event loop on the calling thread until gui_quit().
void gui_run();
void gui_quit();

bool on_gui_thread();

// Runs `work` on the event-loop thread later; any thread.
void gui_post(std::function<void()> work);

// Runs `work` on the event-loop thread once `delay` has passed; any thread.
void gui_post_after(std::chrono::milliseconds delay, std::function<void()> work);

// Runs `work` on the event-loop thread and waits for it (runs it at once when
// called there). Not for code the event loop itself waits on.
void gui_run_sync(const std::function<void()>& work);

// When the display's connection breaks (the session ended, the display
// server died): `last_words` runs on a thread of its own while the event-loop
// thread waits for it (at most `bound`), then the process ends with code 0.
// From the loss on, work for the event-loop thread is dropped and nobody
// waits for it.
void on_display_lost(std::function<void()> last_words, std::chrono::seconds bound);
bool display_lost();

}  // namespace platform
