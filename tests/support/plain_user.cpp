#include "support/plain_user.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace testsupport {

namespace fs = std::filesystem;

bool as_plain_user(const fs::path& root, const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return true;
    }
    std::error_code ec;
    (void)::chown(root.c_str(), kPlainUser, kPlainUser);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        (void)::lchown(it->path().c_str(), kPlainUser, kPlainUser);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kPlainUser) != 0 || ::setuid(kPlainUser) != 0) ::_exit(3);
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Back in root's hands, the test's own steps after it go on as before.
    (void)::chown(root.c_str(), 0, 0);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        (void)::lchown(it->path().c_str(), 0, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the plain user's part failed: " << status;
    return WIFEXITED(status);
}

}  // namespace testsupport
