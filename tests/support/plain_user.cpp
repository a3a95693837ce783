/*
 * Gives a folder to the plain user and then drops root, either in this process for good or in a
 * forked child, after which the parent takes the folder back. The handing over comes first because
 * it needs root's rights. A process without root changes nothing.
 */
#include "support/plain_user.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Every path under `root` and itself to `uid`, but the kept ones; false when one could not be.
bool hand_over(const fs::path& root, const KeptByRoot& kept, unsigned uid) {
    const auto give = [&](const fs::path& path) {
        // lchown changes a link itself, not its target, which may lie outside `root`. Kept paths
        // are compared as spelled, and keeping a folder does not keep what is in it.
        return std::find(kept.begin(), kept.end(), path) != kept.end() || ::lchown(path.c_str(), uid, uid) == 0;
    };
    // A failed path does not stop the walk, it only makes the result false.
    bool all = give(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        all = give(it->path()) && all;
    return all && !ec;
}

// The order matters: after setuid the process may no longer change its groups.
bool drop_root() { return ::setgroups(0, nullptr) == 0 && ::setgid(kPlainUser) == 0 && ::setuid(kPlainUser) == 0; }

}  // namespace

bool become_plain_user(const fs::path& root, const KeptByRoot& kept) {
    if (::geteuid() != 0) return true;
    return hand_over(root, kept, kPlainUser) && drop_root();
}

bool as_plain_user(const fs::path& root, const std::function<void()>& body, const KeptByRoot& kept) {
    if (::geteuid() != 0) {
        body();
        return true;
    }
    const bool handed = hand_over(root, kept, kPlainUser);
    EXPECT_TRUE(handed) << "not all of " << root << " went to the plain user";
    const pid_t child = handed ? ::fork() : -1;
    if (child == 0) {
        if (!drop_root()) ::_exit(3);
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Back in root's hands, the test's own steps after it go on as before.
    (void)hand_over(root, kept, 0);
    if (child < 0) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the plain user's part failed: " << status;
    // Still true when the body's checks failed, as the expectation above reports those; false
    // means a signal ended the child.
    return WIFEXITED(status);
}

}  // namespace testsupport
