#pragma once
// Rights a test takes away stop only a plain user: root reads every file.
#include <filesystem>
#include <functional>

namespace testsupport {

// The user id a test run as root hands its folder to ("nobody").
inline constexpr unsigned kPlainUser = 65534;

// Runs `body` as a plain user: as itself when the test is not root, else in
// a child process that owns `root` (handed over with all it holds) and has
// dropped root for the plain user. Its gtest failures count in the test;
// false when the child could not be made or died.
bool as_plain_user(const std::filesystem::path& root, const std::function<void()>& body);

}  // namespace testsupport
