#pragma once
// The update flow as the tray and the pages start it.
#include <string>

#include "lib/app.h"
#include "lib/result.h"

namespace updater {

// What a check for updates answers on Linux, sent as "update:error" {message}.
inline constexpr const char* kSystemPackagesText = "устанавливаются через пакеты вашей системы";

// A check for updates: on Linux it only reports kSystemPackagesText, never
// downloading a package it could not verify; returns when the flow has ended.
// One flow at a time: while one runs, another request starts nothing (false).
bool run(lib::App& app);

// Starts run() on an unnamed thread of its own and returns at once; the flow
// reports only through its "update:*" events. False when a flow already runs
// or the thread could not start.
bool spawn_check(lib::App& app);

// What stands in the way of installing now; empty when nothing does.
std::string busy_reason(lib::App& app);

// "обновление ещё не скачано" without a downloaded update; otherwise asks for
// the close that installs it.
lib::Status apply_downloaded(lib::App& app);

}  // namespace updater
