#pragma once
// The camera bubble ("campreview"): a small floating window with the user's
// own camera picture before and during a recording. It is built when it
// shows and destroyed when it hides, keeping its size and place in the settings.
#include <filesystem>
#include <string>
#include <vector>

#include "campreview/state.h"
#include "lib/app.h"

namespace campreview {

inline constexpr const char* kBubbleLabel = "campreview";

// The newest camera picture: <data>/work/camera-preview.jpg (not created here).
std::filesystem::path snapshot_path();

// Opens the bubble at its saved geometry, or shows it again; nothing while the
// user has closed it or the mode is off.
void show_panel(lib::App& app);
// Tells the page the mode is off and takes the bubble away, unless it was
// wanted again meanwhile; the picture file goes.
void hide_panel(lib::App& app);

void emit_mode(PreviewMode mode);
// Keeps the text as the last note and sends it to the bubble.
void emit_note(const std::string& text);

// A recording with the camera begins: the bubble shows its picture.
void refresh(lib::App& app);
// A recording ends: the bubble goes unless it stands by for the capture panel.
void hide_unless_standby(lib::App& app);
// The user's close: no bubble and no frames until the next standby or
// recording; the standby camera stops, a recording's camera goes on.
void close_by_user(lib::App& app);

// The picture for the page: the file's bytes when it was written less than
// 2.5 s ago and the user has not closed the bubble, else nothing.
std::vector<std::uint8_t> fresh_frame();

}  // namespace campreview
