// The cursor trail reads the pointer from a thread of its own; a display that
// goes away under it ends that connection, not the program.
#include <gtest/gtest.h>

#include <optional>

#include "platform/screens.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace {

TEST(XServerGone, PointerReaderOutlivesItsDisplay) {
    testsupport::TempEnv env;
    std::optional<testsupport::XDisplay> display(std::in_place, env);
    platform::XPointerReader reader;
    ASSERT_TRUE(reader.read());
    display.reset();
    EXPECT_FALSE(reader.read());
    EXPECT_FALSE(reader.read());
}

}  // namespace
