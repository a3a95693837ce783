/*
 * Checks that a key sealed by `protect_key` comes back unchanged through `unprotect_key`, and that
 * text which cannot be opened yields the right error. Stored text fails in two ways: malformed
 * Base64 is reported as damaged, while well-formed Base64 that was never sealed here is
 * unreadable. A sealed value whose bytes are not UTF-8 also counts as damaged.
 */
#include <gtest/gtest.h>

#include "config/key_protect.h"
#include "lib/base64.h"
#include "support/temp_env.h"

namespace {

class KeyProtect : public testsupport::TempEnvTest {
protected:
    // Runs before each test, so none depends on the session bus of the machine it runs on.
    void SetUp() override { env.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt); }
};

TEST_F(KeyProtect, RoundTripsKeysAsBase64WithoutTheirText) {
    for (const std::string& key :
         {std::string("sk-live-abc123"), std::string("ключ с пробелом и ё"), std::string(600, 'k')}) {
        const auto stored = config::protect_key(key);
        ASSERT_TRUE(stored) << stored.error();
        // The first six bytes are enough to show a leak; in the Cyrillic key they are three
        // letters.
        EXPECT_EQ(stored->find(key.substr(0, 6)), std::string::npos);
        EXPECT_TRUE(lib::base64_decode(*stored));
        EXPECT_EQ(config::unprotect_key(*stored).value(), key);
        // Surrounding white space and a final line break do not matter.
        EXPECT_EQ(config::unprotect_key("  " + *stored + "\n").value(), key);
    }
}

TEST_F(KeyProtect, StoredTextsThatDoNotOpen) {
    const auto good = config::protect_key("token").value();
    const struct {
        std::string stored;
        std::string error;
    } cases[] = {
            {" keychain:v1 ", config::kKeyUnreadable},
            {"not base64!", config::kKeyDamaged},
            {good.substr(0, good.size() - 1), config::kKeyDamaged},     // padding cut
            {good + "=", config::kKeyDamaged},                          // length off
            {lib::base64_encode("\x01short"), config::kKeyUnreadable},  // not sealed by us
            {lib::base64_encode(std::string(60, '\x01')), config::kKeyUnreadable},
    };
    for (const auto& c : cases) {
        const auto out = config::unprotect_key(c.stored);
        // Stops here if a value came back, since `error()` below is meaningful only on failure.
        ASSERT_FALSE(out) << c.stored;
        EXPECT_EQ(out.error(), c.error) << c.stored;
    }
}

TEST_F(KeyProtect, SealedBytesThatAreNotUtf8AreDamaged) {
    // These two bytes never occur in UTF-8. Sealing accepts them, so the error appears only on
    // opening.
    const auto stored = config::protect_key("\xff\xfe").value();
    EXPECT_EQ(config::unprotect_key(stored).error(), config::kKeyDamaged);
}

}  // namespace
