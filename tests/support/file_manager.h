#pragma once
// A recording stand-in for the desktop's default file manager, registered
// through the user's own application associations under a test's root.
#include <filesystem>
#include <string>

#include "support/temp_env.h"

namespace testsupport {

class StandInFileManager {
public:
    explicit StandInFileManager(const TempEnv& env);
    // Whether it was started yet.
    bool ran() const;
    // What it was asked to open, one argument per line; waits up to 15 s for
    // it to start and gives "" when it never did.
    std::string opened() const;

private:
    std::filesystem::path record_;
};

}  // namespace testsupport
