#pragma once
// What the window probes share: they open the main window with the product's
// shell, drive its page from the GTK thread and report each step as one JSON
// line on stdout for the test that started them.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace probe {

// {"step": step, "result": result} on its own line, flushed.
void print(const std::string& step, const nlohmann::json& result);

// Ends the probe at once with `code`; the window is never torn down.
[[noreturn]] void finish(int code);

// Runs `then` on the GTK thread after `ms` milliseconds.
void later(int ms, std::function<void()> then);

// Runs `body` in the main page until `ok` accepts its result (every 100 ms,
// `tries` times); then `then` gets that result. Gives up with a "timeout" step.
void poll(const std::string& body, std::function<bool(const nlohmann::json&)> ok,
          std::function<void(const nlohmann::json&)> then, int tries = 300);
// The same in the page of the window `label`.
void poll_window(const std::string& label, const std::string& body, std::function<bool(const nlohmann::json&)> ok,
                 std::function<void(const nlohmann::json&)> then, int tries = 300);

// Waits (60 s at most) until `<dir>/<name>.taken` exists, the test's sign
// that it took the picture of scene `name`, then runs `next`; gives up with a
// "timeout" step.
void after_picture(const std::filesystem::path& dir, const std::string& name, std::function<void()> next);

// A press and release of a button (the left one unless said) at a point of the page of window
// `label` (its view's CSS pixels), sent through XTest as a user's click;
// false when the window is not shown.
bool click_page(const std::string& label, double x, double y, unsigned button = 1);

// A press and release of the key of that X keysym name ("Return"), to the
// window with the focus.
void press_key(const std::string& keysym);

// The items of the menu shown on the display (a right click's), as their
// labels ("—" for a separator); empty when none is shown.
std::vector<std::string> shown_menu();

// The colour the display shows at a point of that page, as 0-255 values of
// red, green and blue; empty when it cannot be read.
std::vector<int> page_pixel(const std::string& label, double x, double y);

// Registers the process-wide states, opens the main window titled for `why`
// and calls `opened` on the GTK thread; never returns. Answers 2 when there
// is no display. The program's components are looked for beside
// $VELMORA_TEST_MODELS/velmora when that is set.
int run_main_window(const std::string& why, std::function<void()> opened);

}  // namespace probe
