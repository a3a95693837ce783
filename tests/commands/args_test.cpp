/*
 * Checks how arguments are read out of a command's body, first by calling read_arg on hand-built
 * calls, then by sending whole commands through call_command. The direct tests pin both outcomes,
 * the converted value and the error text, which quotes the argument's key and the command's name.
 * The dispatcher tests expect the same wording back as the command's own error, so rephrasing a
 * message in read_arg breaks both groups. The last test covers the opposite case, bodies or keys
 * that a command never reads and that must not make it fail.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/args.h"
#include "support/command_call.h"
#include "support/temp_env.h"

namespace {

using testsupport::call_command;

// The body is taken as commands::Body, so a test can pass JSON or raw Bytes and let the conversion
// pick the kind. The name matters even though nothing is dispatched here, because the expected
// error texts quote it.
commands::CommandCall call_with(const std::string& name, commands::Body body) {
    commands::CommandCall call;
    call.name = name;
    call.body = std::move(body);
    return call;
}

// Stands for a caller's own struct. It shares the namespace with its from_json, which is how
// nlohmann finds the conversion by argument-dependent lookup.
struct Point {
    int x = 0;
    int y = 0;
};
void from_json(const nlohmann::json& j, Point& p) {
    // at() throws when the key is absent. The `badrec` case relies on that: it has x but no y, and
    // read_arg must turn the exception into an error result.
    j.at("x").get_to(p.x);
    j.at("y").get_to(p.y);
}

TEST(ReadArg, ConvertsEachTypeOrNamesTheMismatch) {
    // nlohmann makes an object of a braced list only if each element is a pair that starts with a
    // string. So {"a", "b"} becomes an array, while {{"x", 1}} becomes an object with one key.
    const auto call = call_with("cmd", nlohmann::json{{"s", "text"},
                                                      {"b", true},
                                                      {"u", 7},
                                                      {"neg", -3},
                                                      {"frac", 1.5},
                                                      {"big", 5000000000LL},
                                                      {"list", {"a", "b"}},
                                                      {"mixed", {"a", 1}},
                                                      {"nul", nullptr},
                                                      {"rec", {{"x", 1}, {"y", 2}}},
                                                      {"badrec", {{"x", 1}}}});
    EXPECT_EQ(*commands::read_arg<std::string>(call, "s"), "text");
    EXPECT_EQ(*commands::read_arg<bool>(call, "b"), true);
    EXPECT_EQ(*commands::read_arg<std::uint64_t>(call, "u"), 7u);
    EXPECT_EQ(*commands::read_arg<std::int64_t>(call, "neg"), -3);
    // 5000000000 is above the 32-bit maximum of 2147483647, so the same value passes here as int64
    // and is refused further down as int32.
    EXPECT_EQ(*commands::read_arg<std::int64_t>(call, "big"), 5000000000LL);
    EXPECT_EQ(*commands::read_arg<double>(call, "frac"), 1.5);
    EXPECT_EQ(*commands::read_arg<std::int32_t>(call, "neg"), -3);
    EXPECT_EQ(*commands::read_arg<std::vector<std::string>>(call, "list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(commands::read_arg<Point>(call, "rec")->y, 2);
    // For an optional the outer result tells success and the inner one presence. A null and an
    // absent key both succeed with an empty inner value, and a present number needs two
    // dereferences.
    EXPECT_FALSE(commands::read_arg<std::optional<std::int64_t>>(call, "nul")->has_value());
    EXPECT_FALSE(commands::read_arg<std::optional<std::int64_t>>(call, "absent")->has_value());
    EXPECT_EQ(**commands::read_arg<std::optional<std::int64_t>>(call, "neg"), -3);

    EXPECT_EQ(commands::read_arg<std::string>(call, "b").error(),
              "invalid args `b` for command `cmd`: invalid type: boolean `true`, expected a string");
    EXPECT_EQ(commands::read_arg<bool>(call, "s").error(),
              "invalid args `s` for command `cmd`: invalid type: string \"text\", expected a boolean");
    // The wording separates two failures: -3 is an integer outside the range of u64, hence
    // "invalid value", while 1.5 is not an integer at all, hence "invalid type".
    EXPECT_EQ(commands::read_arg<std::uint64_t>(call, "neg").error(),
              "invalid args `neg` for command `cmd`: invalid value: integer `-3`, expected u64");
    EXPECT_EQ(commands::read_arg<std::uint64_t>(call, "frac").error(),
              "invalid args `frac` for command `cmd`: invalid type: floating point `1.5`, expected u64");
    EXPECT_EQ(commands::read_arg<std::int32_t>(call, "big").error(),
              "invalid args `big` for command `cmd`: invalid value: integer `5000000000`, expected i32");
    EXPECT_EQ(commands::read_arg<std::int64_t>(call, "frac").error(),
              "invalid args `frac` for command `cmd`: invalid type: floating point `1.5`, expected i64");
    // The key named is that of the whole argument, but the value quoted is the offending element,
    // here the 1 after "a".
    EXPECT_EQ(commands::read_arg<std::vector<std::string>>(call, "mixed").error(),
              "invalid args `mixed` for command `cmd`: invalid type: integer `1`, expected a string");
    // Without an optional, null and absent are told apart: null is a type mismatch, an absent key
    // is a missing one.
    EXPECT_EQ(commands::read_arg<bool>(call, "nul").error(),
              "invalid args `nul` for command `cmd`: invalid type: null, expected a boolean");
    EXPECT_EQ(commands::read_arg<bool>(call, "absent").error(),
              "invalid args `absent` for command `cmd`: command cmd missing required key absent");
    // rfind with position 0 is a starts-with test. Just the common prefix is pinned, and the
    // reason after it is left open.
    EXPECT_EQ(commands::read_arg<Point>(call, "badrec").error().rfind("invalid args `badrec` for command `cmd`: ", 0),
              0u);
}

TEST(ReadArg, BodyThatIsNoObjectOrRawBytes) {
    // An array has no keys, so it behaves like an object without the wanted one: a required
    // argument fails as missing, an optional one is empty.
    const auto list = call_with("set_autostart", nlohmann::json::array({true}));
    EXPECT_EQ(commands::read_arg<bool>(list, "enabled").error(),
              "invalid args `enabled` for command `set_autostart`: command set_autostart missing required key enabled");
    EXPECT_FALSE(commands::read_arg<std::optional<bool>>(list, "enabled")->has_value());

    // Raw bytes are stricter than an array: even an optional argument is refused, with the same
    // text, instead of being read as empty.
    const auto bytes = call_with("set_autostart", commands::Bytes{1, 2, 3});
    const std::string expected =
            "invalid args `enabled` for command `set_autostart`: command set_autostart expected a value for key "
            "enabled but the IPC call used a bytes payload";
    EXPECT_EQ(commands::read_arg<bool>(bytes, "enabled").error(), expected);
    EXPECT_EQ(commands::read_arg<std::optional<bool>>(bytes, "enabled").error(), expected);
}

class DispatcherArgs : public testsupport::TempEnvTest {
protected:
    // Runs before each test of the fixture, so the call has to tolerate states left by an earlier
    // test in the same process.
    void SetUp() override { testsupport::ensure_process_states(); }
};

// What the page sees when a built command's arguments are wrong.
TEST_F(DispatcherArgs, ArgumentErrorsReachThePageAsOneText) {
    const struct {
        const char* command;
        commands::Body body;
        const char* error;
    } cases[] = {
            {"request_permission", nlohmann::json::object(),
             "invalid args `id` for command `request_permission`: command request_permission missing required key id"},
            {"request_permission", nlohmann::json{{"id", 5}},
             "invalid args `id` for command `request_permission`: invalid type: integer `5`, expected a string"},
            {"request_permission", commands::Bytes{0x7b, 0x7d},
             "invalid args `id` for command `request_permission`: command request_permission expected a value for key "
             "id but the IPC call used a bytes payload"},
            {"ui_close_cancel", nlohmann::json{{"requestId", -1}},
             "invalid args `requestId` for command `ui_close_cancel`: invalid value: integer `-1`, expected u64"},
            {"ui_close_cancel", nlohmann::json{{"requestId", 1.5}},
             "invalid args `requestId` for command `ui_close_cancel`: invalid type: floating point `1.5`, expected "
             "u64"},
            {"ui_close_busy", nlohmann::json{{"requestId", "1"}},
             "invalid args `requestId` for command `ui_close_busy`: invalid type: string \"1\", expected u64"},
            {"ui_close_ready", nlohmann::json::object(),
             "invalid args `requestId` for command `ui_close_ready`: command ui_close_ready missing required key "
             "requestId"},
    };
    for (const auto& c : cases) {
        const auto out = call_command(c.command, c.body);
        EXPECT_TRUE(out.routed);
        EXPECT_EQ(out.error(), c.error) << c.command;
    }
}

TEST_F(DispatcherArgs, CommandsWithoutArgumentsIgnoreTheBody) {
    // The elements of a braced list in a range-for must share one type, hence the explicit
    // commands::Body around each.
    for (const auto& body : {commands::Body(commands::Bytes{1, 2}), commands::Body(nlohmann::json{{"x", 1}}),
                             commands::Body(nlohmann::json("text"))}) {
        const auto out = call_command("app_version", body);
        ASSERT_TRUE(out.resolved());
        EXPECT_EQ(out.value(), "3.8.0");
    }
    // Unread keys beside the read ones are ignored too.
    const auto out = call_command("request_permission", nlohmann::json{{"id", "screen"}, {"extra", true}});
    ASSERT_TRUE(out.resolved());
    EXPECT_TRUE(out.value().is_null());
}

}  // namespace
