/*
 * Checks how the Notion token is kept in config.json: stored in protected form beside a scope,
 * read back, and moved out of its plain form by the get_config command. The tests write the
 * settings as JSON text into the fixture's data folder, call the code under test, then look at the
 * file again, both as raw text and parsed. The caller of store_notion_token holds
 * commands::notion_lock(), while sinks::notion_token works on settings passed to it and is called
 * here without the lock.
 */
#include <gtest/gtest.h>

#include <regex>

#include "commands/notion_token.h"
#include "config/config.h"
#include "llm/key_protect.h"
#include "sinks/notion.h"
#include "support/command_call.h"
#include "support/temp_env.h"

namespace {

using testsupport::read_text;
using testsupport::write_text;

class NotionToken : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // This variable names the D-Bus session bus, the usual road to a Linux desktop keyring;
        // without it the outcome does not hang on the session the tests are started from.
        env.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        testsupport::ensure_process_states();
    }
    void write_config(const nlohmann::json& settings) { write_text(env.data_dir() / "config.json", settings.dump()); }
    std::string config_text() { return read_text(env.data_dir() / "config.json"); }
    // Parses the file anew on each call, so a value to compare with has to be copied out before
    // the next store.
    nlohmann::json notion() { return nlohmann::json::parse(config_text())["integrations"]["notion"]; }
};

TEST_F(NotionToken, StoresTheTokenOnlyProtectedAndReadsItBack) {
    write_config({{"integrations", {{"notion", {{"token", "old_plain"}, {"parent_page", "p"}}}}}});
    {
        // The lock is taken around the store, and the block ends it before the settings are read
        // back.
        std::lock_guard lock(commands::notion_lock());
        ASSERT_TRUE(commands::store_notion_token("secret_abc123"));
    }
    // The search runs over the raw text, so a token left under some other key would be found too.
    EXPECT_EQ(config_text().find("secret_abc123"), std::string::npos);
    EXPECT_EQ(config_text().find("old_plain"), std::string::npos);
    const auto stored = notion();
    EXPECT_FALSE(stored.contains("token"));
    EXPECT_EQ(stored["parent_page"], "p");
    // regex_match has to cover the whole string: "notion:1:22:3" passes, "notion:1:22" does not.
    EXPECT_TRUE(std::regex_match(stored["token_scope"].get<std::string>(), std::regex("notion:[0-9]+:[0-9]+:[0-9]+")));
    EXPECT_EQ(llm::unprotect_key(stored["token_protected"].get<std::string>()).value(), "secret_abc123");
    EXPECT_EQ(sinks::notion_token(config::load()).value(), "secret_abc123");

    // Each store gets a scope of its own; an empty token clears both values.
    const auto first_scope = stored["token_scope"];
    {
        std::lock_guard lock(commands::notion_lock());
        ASSERT_TRUE(commands::store_notion_token("second"));
        EXPECT_NE(notion()["token_scope"], first_scope);
        ASSERT_TRUE(commands::store_notion_token(""));
    }
    // Clearing leaves both keys in place as empty strings, and the neighbour parent_page survives.
    EXPECT_EQ(notion(), nlohmann::json({{"parent_page", "p"}, {"token_protected", ""}, {"token_scope", ""}}));
    EXPECT_EQ(sinks::notion_token(config::load()).value(), "");
}

TEST_F(NotionToken, AnUnreadableSettingsFileIsLeftAlone) {
    const auto file = env.data_dir() / "config.json";
    write_config({{"x", 1}});
    std::filesystem::permissions(file, std::filesystem::perms::none);
    if (std::FILE* probe = std::fopen(file.c_str(), "r")) {  // running as root: permissions do not stop us
        std::fclose(probe);
        GTEST_SKIP();
    }
    std::lock_guard lock(commands::notion_lock());
    const auto out = commands::store_notion_token("secret");
    ASSERT_FALSE(out);
    // rfind with position 0 is a starts-with test; the reason after the bracket is not compared.
    EXPECT_EQ(out.error().rfind("config.json сейчас не читается (", 0), 0u) << out.error();
}

TEST_F(NotionToken, ReadingPrefersTheProtectedTokenAndFallsBackToThePlainOne) {
    const auto sealed = llm::protect_key("from_protected").value();
    // A protected value that is blank or no string counts as absent, and the plain token is used,
    // trimmed: " plain " gives "plain". One that is there but does not open is an error even with
    // a plain token beside it.
    const struct {
        nlohmann::json notion;
        std::string token;
        std::string error;
    } cases[] = {
            {{{"token_protected", sealed}, {"token", "plain"}}, "from_protected", ""},
            {{{"token_protected", "  \n"}, {"token", " plain "}}, "plain", ""},
            {{{"token_protected", 7}, {"token", "plain"}}, "plain", ""},
            {{{"token", 42}}, "", ""},
            {nlohmann::json::object(), "", ""},
            {{{"token_protected", "@@@"}}, "", llm::kKeyDamaged},
            {{{"token_protected", "keychain:v1"}, {"token", "plain"}}, "", llm::kKeyUnreadable},
    };
    for (const auto& c : cases) {
        const auto out = sinks::notion_token({{"integrations", {{"notion", c.notion}}}});
        // An empty error marks a success, so having no token at all must give an empty string and
        // not a failure.
        if (c.error.empty()) {
            ASSERT_TRUE(out) << c.notion;
            EXPECT_EQ(*out, c.token) << c.notion;
        } else {
            ASSERT_FALSE(out) << c.notion;
            EXPECT_EQ(out.error(), c.error);
        }
    }
}

TEST_F(NotionToken, SettingsSnapshotMovesAPlainTokenIntoProtectedStorage) {
    write_config({{"integrations", {{"notion", {{"token", " secret_abc "}, {"parent", "p"}}}}}});
    const auto out = testsupport::call_command("get_config");
    ASSERT_TRUE(out.resolved());
    // The whole object is compared, so neither the protected value nor its scope may show up in
    // the answer.
    EXPECT_EQ(out.value()["integrations"]["notion"],
              nlohmann::json({{"parent", "p"}, {"token_present", true}}));
    EXPECT_EQ(out.answer.json.find("secret_abc"), std::string::npos);
    EXPECT_EQ(config_text().find("secret_abc"), std::string::npos);
    EXPECT_FALSE(notion().contains("token"));
    EXPECT_EQ(sinks::notion_token(config::load()).value(), "secret_abc");
}

TEST_F(NotionToken, SettingsSnapshotReportsATokenThatCannotBeMoved) {
    // A protected value that no longer opens: the plain one is not stored over it.
    write_config({{"integrations", {{"notion", {{"token", "plain"}, {"token_protected", "keychain:v1"}}}}}});
    const auto out = testsupport::call_command("get_config");
    ASSERT_TRUE(out.resolved());
    EXPECT_EQ(out.value()["integrations"]["notion"]["token_error"],
              "Не удалось защитить ключ Notion. Сохраните его заново.");
    // The plain token is the last usable copy here, so a failed move must leave it in the file.
    EXPECT_EQ(notion()["token"], "plain");
}

}  // namespace
