#pragma once
#include <string>
#include <vector>

namespace lib {

// The plug-in host runs when the first argument after the program is exactly "--vst-host".
bool is_vst_host_launch(const std::vector<std::string>& args);

// The arguments kept for a restart: without "--autostart", and without "--ctx"
// together with the two arguments that follow it.
std::vector<std::string> restart_args(const std::vector<std::string>& args);

// The record the program restarts itself with after an update.
void set_restart_args(std::vector<std::string> args);
std::vector<std::string> restart_args_record();

}  // namespace lib
