#pragma once
// A stand-in for an installed Ollama: an executable "ollama" in a private
// folder put first on PATH, whose "serve" answers GET /api/tags and
// POST /api/chat (one piece, "Да") on OLLAMA_HOST. The settings point the program at the same address.
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_env.h"

namespace testsupport {

class FakeOllama {
public:
    enum class Mode {
        Serves,       // binds at once
        WaitsForGo,   // binds once go() was called
        Silent,       // runs but never binds
        Exits,        // ends at once without binding
        NotRunnable,  // the file is there but cannot be executed by the system
    };

    FakeOllama(TempEnv& env, Mode mode);
    ~FakeOllama();  // ends every server it started

    std::string base_url() const;  // "http://127.0.0.1:PORT"
    void go();
    // Process ids of the servers started so far, one per "serve".
    std::vector<int> starts() const;
    // Whether the process still runs (a detached server outlives its starter).
    static bool alive(int pid);

private:
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
};

}  // namespace testsupport
