/*
 * Checks the settings commands by calling them through call_command and then reading config.json
 * back from disk, so both the answer and the stored form are tested. The fixture supplies a
 * temporary data folder and resets the engines slot and its stale flag in the process-wide
 * AppState. The first tests cover number conversion, key checks and the effect of model keys on
 * loaded engines. The later ones cover unreadable settings and secrets, which must be stored
 * sealed and must not show up in answers.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "config/config.h"
#include "config/key_protect.h"
#include "jobs/app_state.h"
#include "lib/state_store.h"
#include "models/catalog.h"
#include "support/command_call.h"
#include "support/fake_engines.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::call_command;

// Loaded engines stand-in: only whether the slot still holds it matters.
using testsupport::fake_engines;

// AppState outlives each test, so the slot and the flag are reset on both sides: before, against
// leftovers of other tests, and after, so that no fake engines stay loaded.
class SettingsCommands : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        // The per-user key then lives in the data folder, not in a desktop keyring.
        env.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        testsupport::ensure_process_states();
        state().engines.reset();
        state().engines_stale = false;
    }
    void TearDown() override {
        state().engines.reset();
        state().engines_stale = false;
    }
    static jobs::AppState& state() { return lib::states().get<jobs::AppState>(); }
    fs::path config_file() const { return env.data_dir() / "config.json"; }
    void write_settings(const json& j) const { testsupport::write_text(config_file(), j.dump()); }
    // Reads and parses the file afresh on each call, so a test sees what is on disk and not a
    // cached copy. It throws if the file holds no valid JSON.
    json stored() const { return json::parse(testsupport::read_text(config_file())); }
};

TEST_F(SettingsCommands, SetSettingStoresTheFormTheEnginesUseAndGetSettingsShowsIt) {
    struct Case {
        const char* key;
        double value;
        const char* path;
        // The JSON type matters as well as the value: an integer here demands an integer in the
        // file, while 0.05 or 1.5 is compared as a double.
        json stored;
        const char* shown_key;
        int shown;
    };
    // Clarity is stored inverted: 75 becomes 1 - 75/100 = 0.25. The stored value is held to
    // 0.05..0.5 and the shown one to 60..90, so 100 is stored as 0.05, which would read back as 95
    // but shows as 90. Likewise 0 is stored as 0.5 and shows as 60. Speaker counts are truncated
    // and held to 0..32; match_threshold is divided by 100 and has no such narrow range, as 150
    // and -20 show.
    const Case cases[] = {
            {"clarity", 100, "/diarization/fast_threshold", 0.05, "clarity", 90},
            {"clarity", 0, "/diarization/fast_threshold", 0.5, "clarity", 60},
            {"clarity", 75, "/diarization/fast_threshold", 0.25, "clarity", 75},
            {"clarity", 1e300, "/diarization/fast_threshold", 0.05, "clarity", 90},
            {"num_speakers", -3, "/diarization/num_speakers", 0, "num_speakers", 0},
            {"num_speakers", 2.7, "/diarization/num_speakers", 2, "num_speakers", 2},
            {"num_speakers", 1000, "/diarization/num_speakers", 32, "num_speakers", 32},
            {"num_speakers", 1e300, "/diarization/num_speakers", 32, "num_speakers", 32},
            {"match_threshold", 150, "/speakers/match_threshold", 1.5, "match_threshold", 150},
            {"match_threshold", -20, "/speakers/match_threshold", -0.2, "match_threshold", -20},
    };
    // The cases run over the same file without a reset, so each one overwrites the value left by
    // the one before. The first also shows that set_setting can create the file.
    for (const auto& c : cases) {
        const auto out = call_command("set_setting", json{{"key", c.key}, {"value", c.value}});
        ASSERT_TRUE(out.resolved()) << c.key << " " << out.error();
        EXPECT_EQ(out.value(), json(nullptr));
        const auto value = stored().at(json::json_pointer(c.path));
        // nlohmann::json treats 2 and 2.0 as equal, so the type needs its own check: a speaker
        // count written as 2.0 would pass the comparison alone.
        if (c.stored.is_number_integer()) {
            EXPECT_TRUE(value.is_number_integer()) << c.key << " " << c.value;
            EXPECT_EQ(value, c.stored) << c.key << " " << c.value;
        } else {
            EXPECT_DOUBLE_EQ(value.get<double>(), c.stored.get<double>()) << c.key << " " << c.value;
        }
        const auto shown = call_command("get_settings");
        EXPECT_EQ(shown.value().at(c.shown_key), c.shown) << c.key << " " << c.value;
    }
}

TEST_F(SettingsCommands, GetSettingsAnswersThreeIntegersInOrderWhateverIsStored) {
    struct Case {
        json settings;
        std::string answer;
    };
    // Reading tolerates whatever a hand-edited file may hold. Missing or text values fall back to
    // the defaults 70, 75 and 0, while true counts as 1 and gives the lowest clarity, 60. A
    // threshold of 0.125 means 87.5 and rounds to 88, but a speaker count of -5.9 is cut to -5.
    // Huge numbers stop at the ends of a 32-bit integer. Unlike writing, reading does not hold the
    // speaker count to 0..32.
    const Case cases[] = {
            {json::object(), R"({"clarity":70,"match_threshold":75,"num_speakers":0})"},
            {{{"diarization", {{"fast_threshold", true}, {"num_speakers", -5.9}}}},
             R"({"clarity":60,"match_threshold":75,"num_speakers":-5})"},
            {{{"diarization", {{"fast_threshold", "x"}, {"num_speakers", 1e300}}},
              {"speakers", {{"match_threshold", 1e300}}}},
             R"({"clarity":70,"match_threshold":2147483647,"num_speakers":2147483647})"},
            {{{"diarization", {{"fast_threshold", 0.125}}}, {"speakers", {{"match_threshold", -1e300}}}},
             R"({"clarity":88,"match_threshold":-2147483648,"num_speakers":0})"},
    };
    for (const auto& c : cases) {
        write_settings(c.settings);
        // A raw byte body instead of JSON arguments: the command takes no arguments, so it must
        // answer all the same.
        const auto out = call_command("get_settings", commands::Body(commands::Bytes{7}));
        // The answer is compared as text, so the order of the keys and the lack of a decimal point
        // are part of the check.
        EXPECT_EQ(out.answer.json, c.answer) << c.settings.dump();
    }
}

TEST_F(SettingsCommands, SetSettingRefusesWithoutWriting) {
    const std::string args = "invalid args `";
    struct Case {
        json args;
        std::string error;
    };
    // Names are matched exactly: a capital letter, a trailing space or the path used inside the
    // file does not count as "clarity". A number sent as text is not converted.
    const Case cases[] = {
            {{{"key", "Clarity"}, {"value", 50}}, "неизвестная настройка Clarity"},
            {{{"key", "diarization.fast_threshold"}, {"value", 0.3}},
             "неизвестная настройка diarization.fast_threshold"},
            {{{"key", "clarity "}, {"value", 50}}, "неизвестная настройка clarity "},
            {{{"key", "clarity"}, {"value", std::numeric_limits<double>::infinity()}},
             "значение настройки должно быть конечным числом"},
            {{{"key", "clarity"}, {"value", "50"}},
             "invalid args `value` for command `set_setting`: invalid type: string \"50\", expected f64"},
            {{{"key", "clarity"}},
             "invalid args `value` for command `set_setting`: command set_setting missing required key value"},
            {{{"value", 5}},
             "invalid args `key` for command `set_setting`: command set_setting missing required key key"},
            {{{"key", 5}, {"value", 5}},
             "invalid args `key` for command `set_setting`: invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(call_command("set_setting", c.args).error(), c.error) << c.args.dump();
    // No settings file was made for this test, so its absence shows that none of the refused calls
    // wrote anything.
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(SettingsCommands, SetConfigValueChecksTheKey) {
    // 60 + 1 + 30 + 5 + 32 = 128 characters, the longest key accepted; ok128 + "x" below is one
    // too long. It also uses each allowed kind of character: both letter cases, a digit, a dot, an
    // underscore and a hyphen.
    const std::string ok128 = std::string(60, 'a') + "." + std::string(30, 'B') + "._-9." + std::string(32, 'z');
    ASSERT_EQ(ok128.size(), 128u);
    struct Case {
        std::string key;
        std::string error;  // empty: accepted
    };
    const std::string bad = "некорректный ключ настройки";
    const std::string own = "ключ сохраняется отдельной командой";
    // Keys that hold secrets are refused here, and so are their parents: writing "ai" or
    // "integrations" would replace the whole subtree, secrets included. "ai.keys" is matched as a
    // full segment, so "ai.keysx" passes, while names that merely begin with token or url under
    // notion and webhook are refused, such as "tokens". The exact key integrations.webhook.url
    // gets past the key check and fails only because the value 1 is not text.
    const Case cases[] = {
            {"ui.theme", ""},
            {ok128, ""},
            {"ai.prompts", ""},
            {"ai.keysx", ""},
            {"integrations.notion.parent_page", ""},
            {"integrations.notion.enabled", ""},
            {"model.Device", ""},
            {"", bad},
            {"a..b", bad},
            {".a", bad},
            {"a.", bad},
            {ok128 + "x", bad},
            {std::string(1 << 20, 'k'), bad},
            {"ключ", bad},
            {"ui theme", bad},
            {"ui/theme", bad},
            {"ui.theme\n", bad},
            {std::string("ui\0x", 4), bad},
            {"ai", own},
            {"ai.keys", own},
            {"ai.keys.openai", own},
            {"integrations", own},
            {"integrations.notion", own},
            {"integrations.notion.token", own},
            {"integrations.notion.token_protected", own},
            {"integrations.notion.token_scope", own},
            {"integrations.notion.tokens", own},
            {"integrations.webhook.enabled", ""},
            {"integrations.webhook", own},
            {"integrations.webhook.url_protected", own},
            {"integrations.webhook.url_scope", own},
            {"integrations.webhook.urls", own},
            {"integrations.webhook.url.x", own},
            {"integrations.webhook.url", "адрес вебхука должен быть текстом"},
    };
    for (const auto& c : cases) {
        const auto out = call_command("set_config_value", json{{"key", c.key}, {"value", 1}});
        // Shortens the key for failure messages, since one of the cases is a megabyte long.
        const std::string shown = c.key.substr(0, 60);
        if (c.error.empty()) {
            ASSERT_TRUE(out.resolved()) << shown << ": " << out.error();
            // A key that was not stored gives null, which differs from 1, so the check fails with
            // a message instead of dereferencing nothing.
            EXPECT_EQ(config::find(stored(), c.key) ? *config::find(stored(), c.key) : json(), json(1)) << shown;
        } else {
            EXPECT_EQ(out.error(), c.error) << shown;
        }
    }
    // A last look at the whole file after all cases: no refused key may have left a partial entry
    // behind.
    const auto keys = stored();
    EXPECT_FALSE(keys.contains("integrations") && keys["integrations"]["notion"].contains("token")) << keys.dump();
    EXPECT_FALSE(keys.contains("ai") && keys["ai"].contains("keys")) << keys.dump();
}

TEST_F(SettingsCommands, SetConfigValueStoresAnyValueUnderNestedObjects) {
    // "ui" starts as a number, so the first write has to replace it with an object to make room
    // for ui.deep.value. "keep" is there to show that neighbouring settings survive.
    write_settings({{"ui", 5}, {"keep", {{"me", true}}}});
    for (const json& value : {json(nullptr), json("текст"), json::array({1, 2}), json{{"a", {{"b", 2}}}}}) {
        ASSERT_TRUE(call_command("set_config_value", json{{"key", "ui.deep.value"}, {"value", value}}).resolved());
        EXPECT_EQ(stored()["ui"]["deep"]["value"], value);
        EXPECT_EQ(stored()["keep"], (json{{"me", true}}));
    }
    // Leaving the value out is an error, although an explicit null was accepted above.
    EXPECT_EQ(
            call_command("set_config_value", json{{"key", "ui.x"}}).error(),
            "invalid args `value` for command `set_config_value`: command set_config_value missing required key value");
}

TEST_F(SettingsCommands, AutomaticDeviceMeasuresTheCurrentModelAgain) {
    const std::string current = models::current_asr_model();
    // Measurements are kept per model. Two entries let the test tell "forget the current model"
    // from "forget everything".
    const json benchmarks = {{current, {{"gpu", 1.5}}}, {"other/model", {{"cpu", 2}}}};
    write_settings({{"model", {{"auto_benchmarks", benchmarks}}}});
    const auto owner = std::make_shared<int>(0);

    state().engines = fake_engines(owner);
    ASSERT_TRUE(call_command("set_config_value", json{{"key", "model.device"}, {"value", "gpu"}}).resolved());
    EXPECT_EQ(stored()["model"]["auto_benchmarks"], benchmarks);
    // Nobody holds engines_lock here, so the slot can be emptied at once; the test after this one
    // covers the case where a job holds it.
    EXPECT_FALSE(state().engines) << "idle engines are let go";
    EXPECT_TRUE(state().engines_stale);

    // The previous call emptied the slot and set the flag, so both are put back. Otherwise the
    // checks below would pass without the command doing anything.
    state().engines = fake_engines(owner);
    state().engines_stale = false;
    ASSERT_TRUE(call_command("set_config_value", json{{"key", "model.device"}, {"value", "auto"}}).resolved());
    // Choosing "auto" drops only the entry of the current model, while the figures of the other
    // model stay. The earlier switch to "gpu" removed nothing.
    EXPECT_EQ(stored()["model"]["auto_benchmarks"], (json{{"other/model", {{"cpu", 2}}}}));
    EXPECT_EQ(stored()["model"]["device"], "auto");
    EXPECT_FALSE(state().engines);
    EXPECT_TRUE(state().engines_stale);

    // Another spelling is an ordinary key with no side effect.
    state().engines = fake_engines(owner);
    state().engines_stale = false;
    // Keys are case-sensitive, so model.Device is stored like any other setting and does not touch
    // the engines.
    ASSERT_TRUE(call_command("set_config_value", json{{"key", "model.Device"}, {"value", "auto"}}).resolved());
    EXPECT_TRUE(state().engines);
    EXPECT_FALSE(state().engines_stale);
}

TEST_F(SettingsCommands, ABusyJobKeepsItsEnginesAndReloadsNextTime) {
    const auto owner = std::make_shared<int>(0);
    state().engines = fake_engines(owner);
    // These three keys decide what gets loaded, so changing any of them makes the loaded engines
    // outdated.
    for (const char* key : {"model.asr_model", "model.asr_quantization", "model.device"}) {
        state().engines_stale = false;
        // Stands for a running job. The lock is held to the end of the iteration, so it covers
        // both the command and the checks after it.
        std::lock_guard job(state().engines_lock);
        // Answered at once although the engines lock is held.
        std::thread page([&] {
            // The command runs on a second thread because this one owns the lock, and asking again
            // from the owner would not behave like a lock held by a real job.
            EXPECT_TRUE(call_command("set_config_value", json{{"key", key}, {"value", "x"}}).resolved());
        });
        // If the command waited for engines_lock, this join would never return, since the lock is
        // released only after it.
        page.join();
        // The running job keeps its engines, and the flag alone records that they must be loaded
        // again later.
        EXPECT_TRUE(state().engines) << key;
        EXPECT_TRUE(state().engines_stale) << key;
    }
}

TEST_F(SettingsCommands, AnUnreadableSettingsFileIsReportedAndLeftAlone) {
    // A folder in place of the file fails to read even for a privileged user, which a removed read
    // permission would not ensure.
    fs::create_directories(config_file());  // a folder cannot be read as the settings
    const std::string error =
            "config.json сейчас не читается (" + config_file().string() + ": на месте файла лежит папка)";
    EXPECT_EQ(call_command("set_config_value", json{{"key", "ui.x"}, {"value", 1}}).error(), error);
    // Both setters must stop at the read error. Going on with empty settings would overwrite
    // everything the user had stored.
    EXPECT_EQ(call_command("set_setting", json{{"key", "clarity"}, {"value", 50}}).error(), error);
    EXPECT_TRUE(fs::is_directory(config_file()));
}

TEST_F(SettingsCommands, NoAnswerCarriesAStoredSecret) {
    // Secrets are planted in plain and in protected form, each with a distinctive text that can be
    // searched for in the answers.
    write_settings({{"integrations",
                     {{"notion", {{"token", "secret_plain_token"}, {"token_protected", "c2VjcmV0"}}},
                      {"webhook", {{"url", "https://hook.example/secret-hook"}}}}},
                    {"ai", {{"keys", {{"openai", "sk-secret-key"}}}}}});
    // A mix of accepted and refused calls, because an error message could repeat a stored value
    // just as a normal answer could.
    const json calls[] = {
            {{"name", "get_settings"}, {"args", json::object()}},
            {{"name", "set_setting"}, {"args", {{"key", "clarity"}, {"value", 50}}}},
            {{"name", "set_config_value"}, {"args", {{"key", "integrations.notion.token"}, {"value", "x"}}}},
            {{"name", "set_config_value"}, {"args", {{"key", "ai.keys.openai"}, {"value", "x"}}}},
            {{"name", "set_config_value"}, {"args", {{"key", "integrations.webhook"}, {"value", "x"}}}},
            {{"name", "set_config_value"}, {"args", {{"key", "ui.x"}, {"value", 1}}}},
    };
    for (const auto& c : calls) {
        const auto out = call_command(c["name"], c["args"]);
        for (const char* secret : {"secret_plain_token", "c2VjcmV0", "sk-secret-key", "secret-hook"})
            EXPECT_EQ(out.answer.json.find(secret), std::string::npos) << c.dump();
    }
    // The refused writes left the secrets as they were.
    EXPECT_EQ(stored()["integrations"]["notion"]["token"], "secret_plain_token");
    // Two of the calls were accepted and rewrote the file, so these checks also show that an
    // unrelated write carries the existing secrets over unchanged.
    EXPECT_EQ(stored()["ai"]["keys"]["openai"], "sk-secret-key");
    EXPECT_EQ(stored()["integrations"]["webhook"]["url"], "https://hook.example/secret-hook");
}

TEST_F(SettingsCommands, TheNotionKeyIsStoredOnlyProtected) {
    // An old plain token is planted so that the first call has to remove it as well as store the
    // new key. parent_page must survive every case.
    write_settings({{"integrations", {{"notion", {{"token", "old_plain"}, {"parent_page", "p"}}}}}});
    const std::string limit(8192, 'k');
    struct Case {
        std::string key;
        bool stored;  // the answer
        std::string token;
    };
    // White space around the key is trimmed, including the non-breaking space U+00A0 and the wide
    // space U+3000. The length limit applies after that: the second key is 8192 + 2 + 3 = 8197
    // bytes as sent, yet it is accepted. A key that is empty after trimming removes the stored one
    // and answers false.
    const Case cases[] = {
            {"  secret_abc \t", true, "secret_abc"},
            {"\u00a0" + limit + "\u3000", true, limit},
            {"   ", false, ""},
            {"", false, ""},
    };
    for (const auto& c : cases) {
        const auto out = call_command("set_notion_key", json{{"key", c.key}});
        ASSERT_TRUE(out.resolved()) << out.error();
        EXPECT_EQ(out.value(), c.stored);
        const std::string text = testsupport::read_text(config_file());
        EXPECT_EQ(text.find("old_plain"), std::string::npos);
        const auto notion = stored()["integrations"]["notion"];
        EXPECT_FALSE(notion.contains("token"));
        EXPECT_EQ(notion["parent_page"], "p");
        // Removing the key leaves both fields in place as empty strings instead of deleting them.
        if (c.token.empty()) {
            EXPECT_EQ(notion["token_protected"], "");
            EXPECT_EQ(notion["token_scope"], "");
        } else {
            // Searches for the first 12 characters only, so even a cut-off plain copy of the long
            // key would be found.
            EXPECT_EQ(text.find(c.token.substr(0, 12)), std::string::npos) << "never in the clear";
            // Unsealing proves that the stored text still leads back to the trimmed key and is not
            // just unreadable.
            EXPECT_EQ(config::unprotect_key(notion["token_protected"].get<std::string>()).value(), c.token);
        }
    }
}

TEST_F(SettingsCommands, TheWebhookAddressIsStoredOnlySealed) {
    // SECRET appears in the path, in the query and in the old address planted below, so one search
    // catches a leak of any of them.
    const std::string address = "https://n8n.example.org/webhook/SECRET-41d2?key=SECRET-k";
    write_settings({{"integrations", {{"webhook", {{"url", "http://old.example/SECRET-old"}, {"enabled", true}}}}}});
    const auto set_address = [](const json& value) {
        return call_command("set_config_value", json{{"key", "integrations.webhook.url"}, {"value", value}});
    };
    // Written the way the settings page writes any other value; kept exactly as given.
    for (const std::string& value : {address, " " + address}) {
        // The second value begins with a space that must survive, unlike the Notion key, which is
        // trimmed.
        const auto out = set_address(value);
        ASSERT_TRUE(out.resolved()) << out.error();
        EXPECT_TRUE(out.value().is_null());
        EXPECT_EQ(testsupport::read_text(config_file()).find("SECRET"), std::string::npos);
        const auto webhook = stored()["integrations"]["webhook"];
        // The plain field must go once the sealed one is written, or the old address would stay
        // readable in the file.
        EXPECT_FALSE(webhook.contains("url"));
        EXPECT_EQ(webhook["enabled"], true);
        EXPECT_EQ(config::unprotect_key(webhook["url_protected"].get<std::string>()).value(), value);

        const auto page = call_command("get_config");
        // The page learns only whether an address exists. Comparing the whole object also shows
        // that url_protected and url_scope are left out of the answer.
        EXPECT_EQ(page.value()["integrations"]["webhook"], (json{{"enabled", true}, {"url_present", true}}));
        EXPECT_EQ(page.answer.json.find("SECRET"), std::string::npos);
    }
    // Anything but a text is refused and changes nothing; an empty text removes the address.
    const std::string before = testsupport::read_text(config_file());
    // Null is refused too, so it cannot be used to clear the address; only an empty text does
    // that.
    for (const json& value : {json(nullptr), json(5), json::array({address}), json{{"url", address}}})
        EXPECT_EQ(set_address(value).error(), "адрес вебхука должен быть текстом") << value;
    EXPECT_EQ(testsupport::read_text(config_file()), before);
    ASSERT_TRUE(set_address("").resolved());
    // Clearing keeps the sealed fields as empty strings, and get_config then has to report
    // url_present as false although the fields exist.
    EXPECT_EQ(stored()["integrations"]["webhook"], (json{{"enabled", true}, {"url_protected", ""}, {"url_scope", ""}}));
    EXPECT_EQ(call_command("get_config").value()["integrations"]["webhook"],
              (json{{"enabled", true}, {"url_present", false}}));
}

TEST_F(SettingsCommands, ABadNotionKeyChangesNothing) {
    // "kept" is only a marker: the commands below fail before the stored value matters, and the
    // file is compared as a whole.
    write_settings({{"integrations", {{"notion", {{"token_protected", "kept"}}}}}});
    const std::string before = testsupport::read_text(config_file());
    const std::string bad = "некорректный ключ Notion";
    const std::string args = "invalid args `key` for command `set_notion_key`: ";
    // Line breaks inside the key are refused, not removed. A key of 8193 characters is one over
    // the limit that the previous Notion test accepts.
    const std::pair<json, std::string> cases[] = {
            {{{"key", "abc\ndef"}}, bad},
            {{{"key", "abc\rdef"}}, bad},
            {{{"key", std::string(8193, 'k')}}, bad},
            {{{"key", std::string(1 << 20, 'k')}}, bad},
            {json::object(), args + "command set_notion_key missing required key key"},
            {{{"key", 42}}, args + "invalid type: integer `42`, expected a string"},
    };
    for (const auto& [call, error] : cases) EXPECT_EQ(call_command("set_notion_key", call).error(), error);
    // Comparing the full text shows that a refused key neither clears the stored one nor causes
    // the file to be written in another form.
    EXPECT_EQ(testsupport::read_text(config_file()), before);
}

}  // namespace
