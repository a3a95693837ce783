#pragma once
#include <string>
#include <vector>

#include "lib/app.h"

namespace app {

// A later launch of the program handed over its arguments: a usable "--ctx"
// file is queued, a "--ctx" file that is no media is refused in words,
// otherwise the main window is raised. Runs on the
// event-loop thread; the working folder is not used here (a later launch
// makes its own relative "--ctx" path absolute before handing it over).
void on_second_instance(lib::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace app
