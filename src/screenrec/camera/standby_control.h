#pragma once
// Keeps the camera running while the capture panel is open with the camera
// on, so that its picture is there before the recording starts, and switches
// it off when nothing needs it any more.
#include <string>

#include "lib/app.h"
#include "screenrec/camera/standby.h"

namespace screenrec::camera {

// Starts the standby (or keeps the one for the same camera and shows the
// bubble again) when the camera is on, the panel is shown and no recording
// runs or starts. Never switches a running standby off.
void standby_update(lib::App& app);

// Where the standby camera's statuses go while it stands by: the bubble opens
// on Opening, shows a note on a failure, and the standby ends on Off.
void report_status(lib::App& app, CameraStatus status, const std::string& text);

}  // namespace screenrec::camera

namespace campreview {

// The standby ends: the camera stops, the note clears, the bubble goes.
void standby_off(lib::App& app);

// What still needs the camera before a recording: a countdown or start, a
// pick, the capture panel, a region selection or a recording.
bool camera_still_wanted(lib::App& app);

// The body of "vl-campreview-standby": every second while the generation is
// `began` and the mode is standby, sends the last note again, and switches
// the standby off on the third check in a row that finds nothing needing it.
void standby_watch(lib::App& app, std::uint64_t began);

}  // namespace campreview
