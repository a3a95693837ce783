#pragma once
// The edit sub-command: the plug-in's own editor in a window of the host,
// its state file kept current while the user works in it.
#include <string>

#include "lib/result.h"

namespace vst_host {

lib::Status edit_mode(const std::string& path, const std::string& class_id, const std::string& state_path,
                      const std::string& title);
lib::Status vst3_edit_run(const std::string& path, const std::string& class_id, const std::string& state_path,
                          const std::string& title);

}  // namespace vst_host
