/*
 * Checks when two path texts count as one file: equal texts match even if nothing exists there,
 * and different texts match when they lead to the same existing file.
 */
#include "record_files/same_path.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;

TEST(SamePath, EqualTextsTheSameFileOrTheSameRealPath) {
    testsupport::TempEnv env;
    const fs::path a = env.root() / "a.mp4";
    testsupport::write_text(a, "x");
    // A hard link has a real path of its own, so comparing resolved paths alone would miss it.
    fs::create_hard_link(a, env.root() / "hard.mp4");
    fs::create_directories(env.root() / "sub");
    const std::string s = a.string();
    const struct {
        std::string x, y;
        bool same;
    } cases[] = {
            {"/gone/x.mp4", "/gone/x.mp4", true},
            {"/gone/x.mp4", "/gone/X.mp4", false},
            {"/gone/x.mp4", "/gone/./x.mp4", false},  // nothing to resolve against
            {s, (env.root() / "sub" / ".." / "a.mp4").string(), true},
            {s, (env.root() / "hard.mp4").string(), true},
            {s, (env.root() / "A.mp4").string(), false},
            {"", s, false},
    };
    for (const auto& c : cases) EXPECT_EQ(record_files::same_path(c.x, c.y), c.same) << c.x << " | " << c.y;
}

}  // namespace
