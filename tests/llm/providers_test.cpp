#include "llm/providers.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "llm/key_store.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {

using nlohmann::json;

class Providers : public testsupport::TempEnvTest {
protected:
    void SetUp() override { llm::set_hosted_base_urls_for_tests("https://polza.test/api/v1", "https://proxy.test/v1"); }
};

TEST_F(Providers, ResolvesEachProviderFromItsSettings) {
    struct Case {
        json settings;
        std::string id;
        std::optional<std::string> override_url;
        std::string base;  // empty: an error
        std::string error;
    };
    const std::vector<Case> cases = {
            {{{"ai", {{"ollama", {{"base_url", "http://127.0.0.1:11434/"}}}}}},
             "ollama",
             {},
             "http://127.0.0.1:11434/v1",
             ""},
            {{{"ai", {{"ollama", {{"base_url", "http://h:1/v1/"}}}}}}, "ollama", {}, "http://h:1/v1", ""},
            {{{"ai", {{"ollama", {{"base_url", "http://h:1/v1/v1"}}}}}}, "ollama", {}, "http://h:1/v1", ""},
            {json::object(), "ollama", {}, "http://127.0.0.1:11434/v1", ""},
            {json::object(), "lmstudio", {}, "http://127.0.0.1:1234/v1", ""},
            {{{"ai", {{"base_url", "   "}}}}, "custom", {}, "", llm::kNoAddress},
            {json::object(), "custom", " http://10.0.0.5:8080/v1/ ", "http://10.0.0.5:8080/v1", ""},
            {json::object(), "custom", "HTTP://10.0.0.5", "", llm::kBadScheme},
            {json::object(), "custom", "ftp://x", "", llm::kBadScheme},
            {json::object(), "custom", "http:/", "", llm::kBadScheme},
            {json::object(), "polza", "http://elsewhere", "", llm::kNoKey},
            {json::object(), "openai", {}, "", llm::kNoKey},
    };
    for (const auto& c : cases) {
        const auto endpoint = llm::resolve_endpoint(c.settings, c.id, c.override_url);
        if (c.base.empty()) {
            ASSERT_FALSE(endpoint) << c.id << " " << c.settings.dump();
            EXPECT_EQ(endpoint.error(), c.error) << c.id;
            continue;
        }
        ASSERT_TRUE(endpoint) << c.id << ": " << endpoint.error();
        EXPECT_EQ(endpoint->base_url, c.base) << c.settings.dump();
        EXPECT_EQ(endpoint->is_ollama, c.id == "ollama");
        EXPECT_FALSE(endpoint->key);
    }
}

TEST_F(Providers, UrlHelpers) {
    for (const char* local : {"http://LOCALHOST:8080", "http://127.5.6.7/v1", "http://[::1]:1234", "localhost:11434",
                              "http://user:pw@127.0.0.1:1"})
        EXPECT_TRUE(llm::is_local_url(local)) << local;
    for (const char* remote : {"http://0.0.0.0:1", "http://192.168.1.2", "http://localhost.example.com", ""})
        EXPECT_FALSE(llm::is_local_url(remote)) << remote;
    EXPECT_EQ(llm::url_host("http://127.0.0.1:1234/v1"), "127.0.0.1:1234");
    EXPECT_EQ(llm::url_host("127.0.0.1:1234"), "?");
    // A password in the address never reaches a message.
    EXPECT_EQ(llm::url_host("https://user:p@ss@host:8/v1"), "host:8");
}

// provider × stored origin × request origin: the key goes only where it was saved for.
TEST_F(Providers, KeyIsHandedOutOnlyForTheOriginItWasSavedFor) {
    struct Case {
        std::string provider;
        std::string stored_address;  // setting at the time the key is saved
        std::optional<std::string> request_address;
        bool key_expected;
    };
    const std::vector<Case> cases = {
            {"custom", "http://10.1.1.1:8080/v1", std::nullopt, true},
            {"custom", "http://10.1.1.1:8080/v1", "http://10.1.1.1:8080/other", true},
            {"custom", "http://10.1.1.1:8080/v1", "http://10.1.1.1:8081/v1", false},
            {"custom", "http://10.1.1.1:8080/v1", "https://10.1.1.1:8080/v1", false},
            {"custom", "http://10.1.1.1:8080/v1", "http://evil.example/v1", false},
            {"custom", "https://my.host/v1", "https://MY.host:443/v1", true},
            {"lmstudio", "", std::nullopt, true},
            {"lmstudio", "", "http://127.0.0.1:9999/v1", false},
            {"polza", "", "http://evil.example/v1", true},
    };
    for (const auto& c : cases) {
        config::update([&](config::Config& s) {
            s = json::object();
            if (!c.stored_address.empty())
                config::set_path(s, c.provider == "custom" ? "ai.base_url" : "ai." + c.provider + ".base_url",
                                 c.stored_address);
        });
        ASSERT_TRUE(llm::store_key(c.provider, "  sk-secret-key-123  "));
        const auto endpoint = llm::resolve_endpoint(config::load(), c.provider, c.request_address);
        ASSERT_TRUE(endpoint) << endpoint.error();
        EXPECT_EQ(endpoint->key.has_value(), c.key_expected) << c.provider << " " << c.request_address.value_or("-");
        if (c.key_expected) {
            EXPECT_EQ(*endpoint->key, "sk-secret-key-123");
        }
    }
}

TEST_F(Providers, KeyStorageRefusesWhatItCannotBind) {
    EXPECT_EQ(llm::store_key("Polza", "k").error(), llm::kUnknownProvider);
    EXPECT_EQ(llm::store_key("custom", "k").error(), llm::kNoAddress);
    config::update([](config::Config& s) { config::set_path(s, "ai.base_url", "http://a b/v1"); });
    EXPECT_EQ(llm::store_key("custom", "k").error(), llm::kBadAddress);
    // A blank key removes the stored one.
    EXPECT_TRUE(llm::store_key("polza", "   "));
    EXPECT_EQ(config::load()["ai"]["keys"]["polza_enc"], "");
    EXPECT_EQ(llm::resolve_endpoint(config::load(), "polza", {}).error(), llm::kNoKey);
}

TEST_F(Providers, DamagedKeyIsLoggedAndCountsAsAbsent) {
    config::update([](config::Config& s) { config::set_path(s, "ai.keys.polza_enc", "not base64!"); });
    EXPECT_EQ(llm::resolve_endpoint(config::load(), "polza", {}).error(), llm::kNoKey);
    EXPECT_EQ(testsupport::log_entries_starting("WARN ключ polza"),
              std::vector<std::string>{"WARN ключ polza не расшифровался: сохранённый ключ повреждён"});
}

}  // namespace
