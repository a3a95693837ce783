/*
 * Checks how the built-in prompts are merged with the entries under ai.prompts in the
 * configuration. An entry with a built-in id changes or hides that prompt, and one with a new id
 * and a body is added after the built-ins. The merged list then decides which prompt is the
 * default, while hidden built-ins are reported separately. Tests pass the configuration in as
 * JSON, so nothing is read from disk here.
 */
#include "llm_run/prompts.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Nests the entries where the loader looks for them; anything outside ai.prompts stays absent.
json with(const json& overrides) { return {{"ai", {{"prompts", overrides}}}}; }

std::vector<std::string> ids(const json& prompts) {
    std::vector<std::string> out;
    for (const auto& p : prompts) out.push_back(p["id"]);
    return out;
}

TEST(Prompts, BuiltInsWithoutChanges) {
    const auto prompts = llm_run::load_prompts(json::object());
    ASSERT_EQ(prompts.size(), 14u);
    EXPECT_EQ(prompts[0]["id"], "summary");
    EXPECT_EQ(prompts[13]["id"], "fix_filler");
    EXPECT_EQ(prompts[12]["hint"], "Знаки и заглавные буквы. Слова и порядок не меняются.");
    for (const auto& p : prompts) {
        EXPECT_EQ(p["builtin"], true);
        EXPECT_EQ(p["edited"], false);
        EXPECT_EQ(p["hidden"], false);
    }
}

TEST(Prompts, MergesOverridesAndCustomEntries) {
    // The first entry for an id wins, so "ignored" is not used. A blank title keeps the built-in
    // one, and "hidden" must be a real boolean: the string "true" leaves "key" listed. Entries
    // with a numeric id, a blank body or no body add nothing.
    const json overrides = json::array({
            {{"id", "summary"}, {"title", "   "}, {"body", "Своё"}},
            {{"id", "summary"}, {"title", "ignored"}},
            {{"id", "key"}, {"hidden", "true"}},
            {{"id", "actions"}, {"hidden", true}},
            {{"id", 7}, {"body", "x"}},
            {{"id", "c1"}, {"body", "тело"}, {"title", ""}, {"kind", "summary "}, {"hidden", true}},
            {{"id", "c2"}, {"body", "тело"}, {"kind", "  "}},
            {{"id", "c3"}, {"body", "  "}},
            {{"id", "c4"}},
    });
    const auto prompts = llm_run::load_prompts(with(overrides));
    const auto listed = ids(prompts);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "actions"), 0);
    EXPECT_EQ(listed.back(), "c2");
    EXPECT_EQ(listed[listed.size() - 2], "c1");
    // 14 built-ins, less the hidden "actions", plus c1 and c2.
    EXPECT_EQ(prompts.size(), 15u);
    EXPECT_EQ(prompts[0]["title"], "Краткое содержание");
    EXPECT_EQ(prompts[0]["body"], "Своё");
    EXPECT_EQ(prompts[0]["edited"], true);
    const auto& c1 = prompts[prompts.size() - 2];
    // An empty title is kept when the entry has one; the substitute is for a missing title, as in
    // c2. Kind is not trimmed either, but a blank kind becomes "both".
    EXPECT_EQ(c1["title"], "");
    EXPECT_EQ(c1["kind"], "summary ");
    // Hiding applies to built-ins: a custom entry stays listed and is reported as not hidden, so
    // hidden_presets leaves it out too.
    EXPECT_EQ(c1["hidden"], false);
    const auto& c2 = prompts.back();
    EXPECT_EQ(c2["title"], "Без названия");
    EXPECT_EQ(c2["kind"], "both");
    EXPECT_EQ(llm_run::hidden_presets(with(overrides)), json::array({{{"id", "actions"},
                                                                      {"title", "Задачи и договорённости"},
                                                                      {"icon", "i-check"},
                                                                      {"color", "#6ee7b7"}}}));
}

// Any entry of its own marks a built-in prompt edited, even one that repeats
// its texts or only hides it; an entry for another id does not.
TEST(Prompts, EditedWhenAnEntryOfItsOwnExists) {
    const struct {
        json entry;
        bool edited;
    } cases[] = {
            {{{"id", "summary"}, {"hidden", false}}, true},
            {{{"id", "summary"}, {"title", "Краткое содержание"}, {"icon", "i-sparkle"}, {"hidden", false}}, true},
            {{{"id", "summary"}, {"title", "   "}}, true},
            {{{"id", "summary"}, {"title", "Коротко"}, {"hidden", false}}, true},
            {{{"id", "summary"}, {"color", "#f472b6"}}, true},
            {{{"id", "Summary"}, {"title", "Коротко"}}, false},
    };
    for (const auto& c : cases) {
        // json::array keeps the single entry inside a list. Ids are compared with case, so
        // "Summary" does not touch prompts[0].
        const auto prompts = llm_run::load_prompts(with(json::array({c.entry})));
        EXPECT_EQ(prompts[0]["edited"], c.edited) << c.entry.dump();
    }
}

TEST(Prompts, DefaultFallsBackToTheFirstListed) {
    EXPECT_EQ(llm_run::default_prompt_id({{"ai", {{"default_prompt", "tone"}}}}), "tone");
    EXPECT_EQ(llm_run::default_prompt_id({{"ai", {{"default_prompt", "gone"}}}}), "summary");
    // With "summary" hidden, the configured default is no longer listed and the next built-in,
    // "actions", takes its place.
    const json hidden = {
            {"ai", {{"default_prompt", "summary"}, {"prompts", json::array({{{"id", "summary"}, {"hidden", true}}})}}}};
    EXPECT_EQ(llm_run::default_prompt_id(hidden), "actions");
}

}  // namespace
