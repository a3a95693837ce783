#include "calls/rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using calls::CallRule;
using nlohmann::json;

json with_calls(json calls) { return json{{"calls", std::move(calls)}}; }

TEST(CallRules, NormalFormOfProgramNames) {
    const std::pair<const char*, const char*> cases[] = {
            {"  Zoom.EXE \t", "zoom.exe"},
            {"Teams", "teams.exe"},
            {"abc", "abc.exe"},
            {"", ""},
            {"\u3000 \u00a0", ""},
            {"a.exe.exe", "a.exe.exe"},
            {"ТЕЛЕГРАМ", "телеграм.exe"},
            {"\u2003slack\u2003", "slack.exe"},
    };
    for (const auto& [name, form] : cases) EXPECT_EQ(calls::normalize_exe(name), form) << name;
}

TEST(CallRules, RuleOfOneProgram) {
    struct Case {
        json calls;
        const char* exe;
        CallRule rule;
    };
    const Case cases[] = {
            {json::object(), "zoom.exe", CallRule::Off},
            {{{"rules", {{"zoom.exe", "audio"}}}, {"removed", {"ZOOM"}}}, "zoom.exe", CallRule::Off},
            {{{"rules", {{"zoom.exe", "video"}}}, {"trigger", "manual"}}, "Zoom.exe", CallRule::Video},
            {{{"rules", {{"zoom.exe", "Audio"}}}}, "zoom.exe", CallRule::Ask},
            {{{"rules", {{"zoom.exe", 2}}}}, "zoom.exe", CallRule::Ask},
            {{{"rules", {{"Zoom.exe", "audio"}}}}, "zoom.exe", CallRule::Off},  // keys are matched as stored
            {{{"apps", {{"zoom.exe", true}}}}, "zoom.exe", CallRule::Ask},
            {{{"apps", {{"zoom.exe", true}}}, {"trigger", "auto"}}, "zoom.exe", CallRule::Audio},
            {{{"apps", {{"zoom.exe", true}}}, {"trigger", "manual"}}, "zoom.exe", CallRule::Off},
            {{{"apps", {{"zoom.exe", true}}}, {"trigger", "allowlist"}, {"allowlist", {"ZOOM.exe"}}},
             "zoom.exe",
             CallRule::Audio},
            {{{"apps", {{"zoom.exe", true}}}, {"trigger", "allowlist"}, {"allowlist", {"zoom"}}},
             "zoom.exe",
             CallRule::Ask},
            {{{"apps", {{"zoom.exe", true}}}, {"trigger", "allowlist"}}, "zoom.exe", CallRule::Ask},
            {{{"apps", {{"zoom.exe", 1}}}, {"trigger", "auto"}}, "zoom.exe", CallRule::Off},
            {{{"apps", {{"Slack", true}}}, {"trigger", "auto"}}, "slack.exe", CallRule::Audio},
            {{{"apps", {{"zoom.exe", false}}}, {"trigger", "auto"}}, "zoom.exe", CallRule::Off},
            {{{"apps", {{"zoom.exe", true}}}, {"trigger", "Auto"}}, "zoom.exe", CallRule::Ask},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calls::rule_for_exe(with_calls(c.calls), c.exe), c.rule) << c.calls.dump() << " " << c.exe;
    EXPECT_EQ(calls::rule_for_exe(json::array(), "zoom.exe"), CallRule::Off);
    EXPECT_EQ(calls::rule_for_exe(json{{"calls", "junk"}}, "zoom.exe"), CallRule::Off);
}

TEST(CallRules, ListWithoutSettingsHoldsTheSixteenKnownProgramsOff) {
    const auto list = calls::rules_from_config(json::object());
    ASSERT_EQ(list.size(), 16u);
    for (const auto& app : list) EXPECT_EQ(app.rule, CallRule::Off) << app.exe;
    EXPECT_EQ(list.front().name, "Discord");
    // Latin before Cyrillic; the three rows of one product keep the table's order.
    std::vector<std::string> tail;
    for (std::size_t i = list.size() - 4; i < list.size(); ++i) tail.push_back(list[i].exe);
    EXPECT_EQ(tail, (std::vector<std::string>{"ktalk.exe", "talk.exe", "kontur.talk.exe", "telemost.exe"}));
}

TEST(CallRules, ListAddsTheUsersProgramsAndLeavesOutRemovedOnes) {
    const auto list = calls::rules_from_config(with_calls({{"apps", {{"MyApp", false}, {"alpha.exe", true}}},
                                                           {"rules", {{"beta", "audio"}}},
                                                           {"removed", {"Zoom", "cpthost.exe", "alpha.exe"}}}));
    std::vector<std::pair<std::string, CallRule>> got;
    for (const auto& app : list) got.emplace_back(app.exe, app.rule);
    EXPECT_EQ(list.size(), 16u);  // 16 known − 2 removed + myapp + beta
    const auto has = [&](const std::string& exe) {
        return std::ranges::any_of(list, [&](const calls::CallApp& a) { return a.exe == exe; });
    };
    EXPECT_FALSE(has("zoom.exe"));
    EXPECT_FALSE(has("cpthost.exe"));
    EXPECT_FALSE(has("alpha.exe"));
    const auto myapp = std::ranges::find(list, std::string("myapp.exe"), &calls::CallApp::exe);
    ASSERT_NE(myapp, list.end());
    EXPECT_EQ(myapp->name, "Myapp");
    EXPECT_EQ(myapp->rule, CallRule::Off);
    const auto beta = std::ranges::find(list, std::string("beta.exe"), &calls::CallApp::exe);
    ASSERT_NE(beta, list.end());
    // Listed under its normal form, yet the rule stored under "beta" matches no lookup.
    EXPECT_EQ(beta->rule, CallRule::Off);
}

TEST(CallRules, PageNameLists) {
    EXPECT_EQ(calls::normalize_exe_list(std::vector<std::string>(65, "a")).error(), "слишком много программ");
    EXPECT_TRUE(calls::normalize_exe_list(std::vector<std::string>(64, "a")));
    EXPECT_EQ(calls::normalize_exe_list({std::string(261, 'x')}).error(), "слишком много программ");
    std::string cyrillic;
    for (int i = 0; i < 260; ++i) cyrillic += "я";  // 260 characters, 520 bytes
    EXPECT_TRUE(calls::normalize_exe_list({cyrillic}));
    EXPECT_EQ(*calls::normalize_exe_list({" Zoom ", "ZOOM.EXE", ""}),
              (std::vector<std::string>{"zoom.exe", "zoom.exe"}));
    EXPECT_EQ(calls::normalize_exe_list({" ", "\t"}).error(), "не указана программа");
}

TEST(CallRules, SavingARuleTakesBackSnoozeAndRemoval) {
    json settings = with_calls({{"snooze", {{"zoom.exe", 99}, {"slack.exe", 5}}},
                                {"removed", {"ZOOM", "Zoom.exe", 7, "slack.exe"}},
                                {"rules", "junk"}});
    calls::save_rules(settings, {"zoom.exe"}, CallRule::Audio);
    const auto& c = settings["calls"];
    EXPECT_EQ(c["rules"], json({{"zoom.exe", "audio"}}));
    EXPECT_EQ(c["apps"], json({{"zoom.exe", true}}));
    EXPECT_EQ(c["snooze"], json({{"slack.exe", 5}}));
    EXPECT_EQ(c["removed"], json({7, "slack.exe"}));
    calls::save_rules(settings, {"zoom.exe"}, CallRule::Off);
    EXPECT_EQ(settings["calls"]["apps"]["zoom.exe"], false);

    json bare = "not an object";
    calls::save_rules(bare, {"a.exe"}, CallRule::Video);
    EXPECT_EQ(bare, with_calls({{"rules", {{"a.exe", "video"}}}, {"apps", {{"a.exe", true}}}}));
}

TEST(CallRules, RemovingTwiceKeepsOneEntryAndTheSnooze) {
    json settings = with_calls({{"snooze", {{"zoom.exe", 99}}}, {"removed", "junk"}});
    calls::remove_apps(settings, {"zoom.exe"});
    calls::remove_apps(settings, {"zoom.exe"});
    const auto& c = settings["calls"];
    EXPECT_EQ(c["removed"], json({"zoom.exe"}));
    EXPECT_EQ(c["rules"]["zoom.exe"], "off");
    EXPECT_EQ(c["apps"]["zoom.exe"], false);
    EXPECT_EQ(c["snooze"], json({{"zoom.exe", 99}}));
}

TEST(CallRules, SnoozeCountsOnlyFutureIntegers) {
    const json settings = with_calls({{"snooze",
                                       {{"a.exe", 200},
                                        {"b.exe", 100},
                                        {"c.exe", 1.5},
                                        {"d.exe", "300"},
                                        {"e.exe", json::parse("18446744073709551615")}}}});
    EXPECT_EQ(calls::snoozed_until(settings, "A", 100), 200);
    for (const char* exe : {"b.exe", "c.exe", "d.exe", "e.exe", "f.exe"})
        EXPECT_EQ(calls::snoozed_until(settings, exe, 100), std::nullopt) << exe;
}

}  // namespace
