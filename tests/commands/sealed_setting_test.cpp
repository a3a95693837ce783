/*
 * Checks the storage shared by secret settings, with the Notion token and the webhook address as
 * its two examples. A SealedSetting names the section and the key, and from the key come the names
 * of the sealed value and its scope. The tests store, read and clear values through that
 * description, then let get_config move plain values into sealed form. In each case config.json is
 * looked at afterwards, and where a secret could slip out, the command's answer or the log as
 * well.
 */
#include <gtest/gtest.h>

#include <regex>

#include "config/config.h"
#include "config/key_protect.h"
#include "logs/log.h"
#include "sinks/notion.h"
#include "config/sealed_setting.h"
#include "sinks/webhook.h"
#include "support/command_call.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using sinks::kNotionToken;
using sinks::kWebhookAddress;
using testsupport::read_text;
using testsupport::write_text;

// Has parts that are easy to search for, so a test can spot a piece of the address where the whole
// of it does not appear.
constexpr const char* kHookAddress = "https://n8n.example.org/webhook/9f3c-SECRET-77a1?key=hunter2";

class SealedSettings : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        env.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        testsupport::ensure_process_states();
    }
    void write_config(const nlohmann::json& settings) { write_text(env.data_dir() / "config.json", settings.dump()); }
    std::string config_text() { return read_text(env.data_dir() / "config.json"); }
    // Returns a copy, because the parsed document is a temporary that ends with the statement. The
    // section must exist in the file, as the result of find is dereferenced unchecked.
    nlohmann::json section(const config::SealedSetting& setting) {
        return *config::find(nlohmann::json::parse(config_text()), setting.section);
    }
    // Takes the lock for the length of one store, so the tests call it without holding the lock
    // themselves.
    static lib::Status store(const config::SealedSetting& setting, const std::string& value) {
        std::lock_guard lock(config::sealed_lock());
        return config::store_sealed(setting, value);
    }
};

TEST_F(SealedSettings, StoresOnlySealedAndReadsItBack) {
    // Both settings go through the same steps, so what holds for the one is shown to hold for the
    // other.
    const struct {
        config::SealedSetting setting;
        std::string value;
    } cases[] = {{kNotionToken, "secret_abc123"}, {kWebhookAddress, kHookAddress}};
    for (const auto& c : cases) {
        // The other keys are built from this name: "token" gives "token_protected" and
        // "token_scope", "url" gives "url_protected" and "url_scope".
        const std::string name(c.setting.name);
        // The whole file is written anew for each setting, so the second round does not see what
        // the first one stored.
        write_config({{"integrations",
                       {{"notion", {{"token", "old_plain"}, {"keep", "p"}}},
                        {"webhook", {{"url", "http://old.example/plain"}, {"keep", "p"}}}}}});
        ASSERT_TRUE(store(c.setting, c.value)) << name;
        EXPECT_EQ(config_text().find(c.value), std::string::npos) << name;
        // Matters for the webhook row: it would find the middle of the address even if the rest
        // had been changed on the way to the file.
        EXPECT_EQ(config_text().find("SECRET"), std::string::npos) << name;
        const auto stored = section(c.setting);
        EXPECT_FALSE(stored.contains(name)) << "the plain form is dropped";
        EXPECT_EQ(stored["keep"], "p");
        // The tag comes from the setting and is followed by three groups of digits, each led by a
        // colon.
        const std::regex scope(std::string(c.setting.scope_tag) + ":[0-9]+:[0-9]+:[0-9]+");
        EXPECT_TRUE(std::regex_match(stored[name + "_scope"].get<std::string>(), scope)) << stored;
        EXPECT_EQ(config::unprotect_key(stored[name + "_protected"].get<std::string>()).value(), c.value);
        EXPECT_EQ(config::read_sealed(config::load(), c.setting).value(), c.value);

        // Each store gets a scope of its own; an empty value clears both.
        ASSERT_TRUE(store(c.setting, c.value + "2"));
        EXPECT_NE(section(c.setting)[name + "_scope"], stored[name + "_scope"]);
        ASSERT_TRUE(store(c.setting, ""));
        // Clearing empties the sealed value and the scope but keeps their keys; the plain key does
        // not come back, and keep stays untouched.
        EXPECT_EQ(section(c.setting),
                  nlohmann::json({{"keep", "p"}, {name + "_protected", ""}, {name + "_scope", ""}}));
        EXPECT_EQ(config::read_sealed(config::load(), c.setting).value(), "");
    }
}

TEST_F(SealedSettings, AnUnreadableSettingsFileIsLeftAlone) {
    const auto file = env.data_dir() / "config.json";
    write_config({{"x", 1}});
    // The file is there but cannot be opened, which must be told apart from a file that does not
    // exist.
    std::filesystem::permissions(file, std::filesystem::perms::none);
    if (std::FILE* probe = std::fopen(file.c_str(), "r")) {  // running as root: permissions do not stop us
        std::fclose(probe);
        GTEST_SKIP();
    }
    const auto out = store(kWebhookAddress, kHookAddress);
    ASSERT_FALSE(out);
    // Only the start of the message is fixed; what follows the bracket is left open.
    EXPECT_EQ(out.error().rfind("config.json сейчас не читается (", 0), 0u) << out.error();
}

TEST_F(SealedSettings, ReadingPrefersTheSealedValueAndFallsBackToThePlainOne) {
    const auto sealed = config::protect_key("from_protected").value();
    // Sealed with a space on each side, to show that opening an address does not trim it.
    const auto sealed_spaced = config::protect_key(" http://a/ ").value();
    const struct {
        config::SealedSetting setting;
        nlohmann::json section;
        std::string value;
        std::string error;
    } cases[] = {
            {kNotionToken, {{"token_protected", sealed}, {"token", "plain"}}, "from_protected", ""},
            {kNotionToken, {{"token_protected", "  \n"}, {"token", " plain "}}, "plain", ""},
            {kNotionToken, {{"token_protected", 7}, {"token", "plain"}}, "plain", ""},
            {kNotionToken, {{"token", 42}}, "", ""},
            {kNotionToken, nlohmann::json::object(), "", ""},
            {kNotionToken, {{"token_protected", "@@@"}}, "", config::kKeyDamaged},
            {kNotionToken, {{"token_protected", "keychain:v1"}, {"token", "plain"}}, "", config::kKeyUnreadable},
            // The address is used exactly as stored.
            {kWebhookAddress, {{"url_protected", sealed_spaced}, {"url", "http://plain/"}}, " http://a/ ", ""},
            {kWebhookAddress, {{"url_protected", ""}, {"url", " http://plain/ "}}, " http://plain/ ", ""},
            {kWebhookAddress, {{"url", true}}, "", ""},
            {kWebhookAddress, {{"url_protected", "keychain:v1"}, {"url", "http://plain/"}}, "", config::kKeyUnreadable},
    };
    for (const auto& c : cases) {
        nlohmann::json settings = nlohmann::json::object();
        // Puts the row's section where the setting expects it, so one loop serves both settings.
        config::set_path(settings, c.setting.section, c.section);
        const auto out = config::read_sealed(settings, c.setting);
        // Rows without an error must succeed even when the value is empty: a setting that was
        // never filled in is no failure.
        if (c.error.empty()) {
            ASSERT_TRUE(out) << c.section;
            EXPECT_EQ(*out, c.value) << c.section;
        } else {
            ASSERT_FALSE(out) << c.section;
            EXPECT_EQ(out.error(), c.error);
        }
    }
    // The two named readers must follow the same rules as read_sealed, the trimming of the token
    // included.
    EXPECT_EQ(sinks::notion_token({{"integrations", {{"notion", {{"token", " t "}}}}}}).value(), "t");
    EXPECT_EQ(sinks::webhook_address({{"integrations", {{"webhook", {{"url", "http://h/x"}}}}}}).value(), "http://h/x");
}

TEST_F(SealedSettings, SettingsSnapshotMovesPlainValuesIntoSealedStorage) {
    write_config({{"integrations",
                   {{"notion", {{"token", " secret_abc "}, {"parent", "p"}}},
                    {"webhook", {{"url", kHookAddress}, {"enabled", true}}}}}});
    // Asking for the settings is what sets off the move; no store is called in this test.
    const auto out = testsupport::call_command("get_config");
    ASSERT_TRUE(out.resolved());
    EXPECT_EQ(out.value()["integrations"]["notion"], nlohmann::json({{"parent", "p"}, {"token_present", true}}));
    // The address is replaced by a flag that tells it is there, while enabled passes through
    // unchanged.
    EXPECT_EQ(out.value()["integrations"]["webhook"], nlohmann::json({{"enabled", true}, {"url_present", true}}));
    // Pieces are searched for and not whole values, in the answer as well as in the file, so a
    // shortened or partly masked secret would be found too.
    for (const std::string secret : {"secret_abc", "SECRET", "n8n.example.org"}) {
        EXPECT_EQ(out.answer.json.find(secret), std::string::npos) << secret;
        EXPECT_EQ(config_text().find(secret), std::string::npos) << secret;
    }
    EXPECT_FALSE(section(kNotionToken).contains("token"));
    EXPECT_FALSE(section(kWebhookAddress).contains("url"));
    // The token was written with spaces around it and comes back without them; the address comes
    // back exactly as it was.
    EXPECT_EQ(sinks::notion_token(config::load()).value(), "secret_abc");
    EXPECT_EQ(sinks::webhook_address(config::load()).value(), kHookAddress);
}

TEST_F(SealedSettings, SettingsSnapshotReportsValuesThatCannotBeMoved) {
    // A sealed value that no longer opens: the plain one is not stored over it.
    write_config({{"integrations",
                   {{"notion", {{"token", "plain"}, {"token_protected", "keychain:v1"}}},
                    {"webhook", {{"url", kHookAddress}, {"url_protected", "keychain:v1"}}}}}});
    const auto out = testsupport::call_command("get_config");
    ASSERT_TRUE(out.resolved());
    EXPECT_EQ(out.value()["integrations"]["notion"]["token_error"],
              "Не удалось защитить ключ Notion. Сохраните его заново.");
    // Unlike the token, the address brings no error text into the answer; its failure is told by
    // the log line checked below.
    EXPECT_EQ(out.value()["integrations"]["webhook"], nlohmann::json({{"url_present", true}}));
    // The plain values are still in the file, so a failed move loses nothing.
    EXPECT_EQ(section(kNotionToken)["token"], "plain");
    EXPECT_EQ(section(kWebhookAddress)["url"], kHookAddress);
    EXPECT_EQ(testsupport::log_entries_starting("WARN вебхук: адрес не удалось защитить: ").size(), 1u);
    // The warning gives a reason for the failure, and that text must not carry the address into
    // the log.
    EXPECT_EQ(read_text(logs::log_path()).find("SECRET"), std::string::npos);
}

}  // namespace
