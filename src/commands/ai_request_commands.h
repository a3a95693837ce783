#pragma once
// The AI commands that ask a model about a saved transcript or about the
// connection: chat, summary, transcript edit, settings state and provider checks.
#include "commands/call.h"

namespace commands {

void cmd_ai_chat(CommandCall&& call);
void cmd_ai_summarize(CommandCall&& call);
void cmd_ai_edit_transcript(CommandCall&& call);

}  // namespace commands
