#pragma once
// Reading page arguments by key, with the error texts every command shares:
// "invalid args `<key>` for command `<name>`: <reason>".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/call.h"
#include "lib/result.h"
#include "transcript/utterance.h"

namespace commands {

// Converts one JSON value; the error is the reader's reason ("invalid type: …").
// Supported: std::string, bool, std::uint64_t, std::uint32_t, std::int32_t, std::int64_t, double,
// std::vector<std::string>, nlohmann::json, std::optional<T> of these, and any
// record with a from_json.
template <class T>
struct ArgReader;

// The argument `key` of the call, converted to T. A missing key is an error unless
// T is std::optional (null reads as not given too); a byte payload is an error for
// every key.
template <class T>
lib::Result<T> read_arg(const CommandCall& call, std::string_view key);

std::string args_error(std::string_view key, std::string_view command, std::string_view reason);

// The argument `key` read as transcript lines, with the shared error text.
lib::Result<std::vector<transcript::Utterance>> read_utterances_arg(const CommandCall& call, std::string_view key);

// Answers the call with a body's outcome: the value (JSON; null for Status) or its sentence.
void answer(CommandCall& call, const lib::Result<nlohmann::json>& outcome);
void answer(CommandCall& call, const lib::Status& outcome);

// Moves the call into a detached task (the async modes). A task that throws is
// answered with the generic internal error text and logged.
void spawn_task(CommandCall&& call, std::function<void(CommandCall&)> body);
// The same for a command that never answers with an error once its arguments
// are read: a task that throws or cannot start answers `fallback` instead.
void spawn_task_or(CommandCall&& call, nlohmann::json fallback, std::function<void(CommandCall&)> body);

}  // namespace commands

#include "commands/args_impl.h"
