#pragma once
// Events from the native side to the pages. Subsystems emit through here; the
// window shell installs the sink that delivers them (tests install a recorder).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace events {

// `label` is empty for a broadcast to every window.
using Sink = std::function<void(const std::string& label, const std::string& name, const nlohmann::json& payload)>;

// Replaces the sink; returns the previous one. Without a sink events are dropped.
Sink set_sink(Sink sink);

// To every window.
void emit(std::string_view name, const nlohmann::json& payload);
// To the window with this label only.
void emit_to(std::string_view label, std::string_view name, const nlohmann::json& payload);

}  // namespace events
