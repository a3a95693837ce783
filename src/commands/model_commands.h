#pragma once
// The model list, the presence of the processing components and the model downloads.
#include "commands/call.h"

namespace commands {

void cmd_list_models(CommandCall&& call);
void cmd_models_status(CommandCall&& call);
void cmd_download_model(CommandCall&& call);
void cmd_download_models(CommandCall&& call);

}  // namespace commands
