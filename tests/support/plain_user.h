#pragma once
// Rights a test takes away stop only a plain user: root reads every file.
#include <filesystem>
#include <functional>
#include <vector>

namespace testsupport {

// The user id a test run as root hands its folder to ("nobody").
inline constexpr unsigned kPlainUser = 65534;

// Paths under the handed folder that stay root's: another owner's files.
using KeptByRoot = std::vector<std::filesystem::path>;

// Runs `body` as a plain user: as itself when the test is not root, else in
// a child process that owns `root` (handed over with all it holds but
// `kept`) and has dropped root for the plain user. Its gtest failures count
// in the test; false when the child could not be made or died.
bool as_plain_user(const std::filesystem::path& root, const std::function<void()>& body, const KeptByRoot& kept = {});

// The same for a child process the test already runs (a death test's):
// hands `root` over and gives up root in this process for good; nothing
// when the test is not root. False when either could not be done.
bool become_plain_user(const std::filesystem::path& root, const KeptByRoot& kept = {});

}  // namespace testsupport
