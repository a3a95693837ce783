#pragma once
// The language-model settings, request and local Ollama commands.
#include "commands/call.h"

namespace commands {

void cmd_set_llm_key(CommandCall&& call);
void cmd_ai_config(CommandCall&& call);
void cmd_ai_test(CommandCall&& call);
void cmd_ai_list_models(CommandCall&& call);
void cmd_ai_balance(CommandCall&& call);
void cmd_ai_local_fit(CommandCall&& call);
void cmd_ai_prompts_save(CommandCall&& call);
void cmd_ai_status(CommandCall&& call);
void cmd_ai_cancel(CommandCall&& call);
void cmd_ai_chat_clear(CommandCall&& call);
void cmd_ai_summary_clear(CommandCall&& call);
void cmd_hw_probe(CommandCall&& call);
void cmd_ollama_wake(CommandCall&& call);
void cmd_ollama_catalog(CommandCall&& call);
void cmd_ollama_remove(CommandCall&& call);
void cmd_ollama_pull(CommandCall&& call);

}  // namespace commands
