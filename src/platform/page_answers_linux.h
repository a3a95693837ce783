#pragma once
// For the GTK implementation files only: a page whose process is stopped or
// stuck never ends, and its window stands frozen for good. Each view's page
// is asked for a trivial answer every few seconds; one that leaves an ask
// unanswered for kPageAnswerLimit has its process ended, which WebKit then
// reports as any other end of the process.
#include <webkit2/webkit2.h>

#include <chrono>

namespace platform {

// Long enough for a page busy with its own work on a loaded machine.
inline constexpr std::chrono::seconds kPageAnswerLimit{15};

// Once per view, as it is built; the watch goes with the view.
void watch_page_answers(WebKitWebView* view);
// Whether the view's last process was ended here for not answering; asked
// once per end of the process.
bool ended_for_not_answering(WebKitWebView* view);

}  // namespace platform
