/*
 * Starts a Python helper and returns its handle once its first output begins with the expected
 * word; otherwise the helper is killed and reaped before the throw.
 */
#include "support/x_client.h"

#include <stdexcept>

#include "test_paths.h"

namespace testsupport {

platform::Child run_x_client(std::vector<std::string> args, const std::string& ready) {
    platform::ChildSpec launch;
    launch.program = "/usr/bin/env";
    args.insert(args.begin(), "python3");
    launch.args = std::move(args);
    launch.in = platform::ChildInput::Pipe;
    launch.out = platform::ChildOutput::Pipe;
    auto child = platform::spawn_child(launch);
    if (!child) throw std::runtime_error("the X client did not start: " + child.error());
    // Zero-filled and read one byte short, the buffer stays a terminated string. A single read is
    // made, so `ready` must arrive whole in its first 63 bytes.
    char said[64] = {};
    const auto got = platform::read_some(child->out, said, sizeof said - 1);
    if (!got || std::string(said).rfind(ready, 0) != 0) {
        platform::kill_child(child->pid);
        (void)platform::wait_child(child->pid);
        throw std::runtime_error("the X client said «" + std::string(said) + "» instead of «" + ready + "»");
    }
    return std::move(child).value();
}

std::string ctrl_alt_key_script() { return VELMORA_SOURCE_DIR "/tests/support/ctrl_alt_key.py"; }

}  // namespace testsupport
