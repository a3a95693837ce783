#pragma once
// The model list, the presence of the processing components and the model downloads.
#include "commands/call.h"

namespace commands {

inline constexpr const char* kDownloadBusy = "другая модель уже скачивается";

void cmd_list_models(CommandCall&& call);
void cmd_download_model(CommandCall&& call);

}  // namespace commands
