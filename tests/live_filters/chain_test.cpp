// Filter chains from the pages' JSON: every message of a refused chain, the
// stored values of an accepted one, the stages that run, and state file names.
#include "live_filters/chain.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace live_filters;

// Writes id and type last, so they replace any given in extra. extra must be an object, as
// indexing a JSON string, number or array by key throws.
json filter(const char* id, const char* type, json extra = json::object()) {
    extra["id"] = id;
    extra["type"] = type;
    return extra;
}

// 32 hex digits in mixed case: dropping one makes an invalid class, and the lower-case half shows
// whether the stored value is upper-cased.
const std::string kCid = "0123456789abcdef0123456789ABCDEF";

// Counts pieces, not bytes: 130 times "я" is 260 bytes.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Covers precedence as well as wording. 33 elements are refused by count before the first is found
// not to be an object, and a repeated id is reported after the filter's own values: the last row
// repeats "a" but gets the message for db = 99.
TEST(ParseChain, RefusedChainsNameTheirFirstFault) {
    // Refused values are quoted back as JSON, so a quote, a backslash and a newline in a type name
    // appear escaped in the message.
    const struct {
        json chain;
        std::string error;
    } cases[] = {
            {json::object(), "не массив"},
            {json(std::vector<json>(33, 5)), "33 фильтров"},
            {json::array({7}), "фильтр 0: не объект"},
            {json::array({filter("Gain", "gain")}), "фильтр 0: номер"},
            {json::array({filter("abcdefghijklmnopq", "gain")}), "фильтр 0: номер"},
            {json::array({json{{"type", "gain"}}}), "фильтр 0: номер"},
            {json::array({filter("a", "gain", {{"on", nullptr}})}), "фильтр 0: глаз"},
            {json::array({json{{"id", "a"}}}), "фильтр 0: тип"},
            {json::array({filter("a", "Gain")}), "фильтр 0: тип \"Gain\""},
            {json::array({filter("a", "x\"\\\n")}), "фильтр 0: тип \"x\\\"\\\\\\n\""},
            {json::array({filter("a", "eq", {{"low", 20.5}})}), "фильтр 0: low = 20.5"},
            {json::array({filter("a", "eq", {{"low", "3"}})}), "фильтр 0: low = \"3\""},
            {json::array({filter("a", "compressor", {{"attack_time", 0}})}), "фильтр 0: attack_time = 0"},
            {json::array({filter("a", "noise", {{"method", "deep"}})}), "фильтр 0: способ \"deep\""},
            {json::array({filter("a", "expander", {{"detector", "rms"}})}), "фильтр 0: обнаружение \"rms\""},
            {json::array({filter("a", "vst3", {{"path", "/p.so"}, {"cid", kCid.substr(1)}})}),
             "фильтр 0: класс плагина"},
            {json::array({filter("a", "vst3", {{"path", std::string(4097, 'p')}, {"cid", kCid}})}),
             "фильтр 0: путь плагина"},
            {json::array({filter("a", "gain"), filter("b", "gain"), filter("a", "gain")}),
             "фильтр 2: номер a повторяется"},
            {json::array({filter("a", "gain"), filter("b", "gain"), filter("a", "gain", {{"db", 99}})}),
             "фильтр 2: db = 99"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_chain(c.chain);
        // Stops here if the chain was accepted, since there would be no error to read.
        ASSERT_FALSE(parsed) << c.chain.dump();
        EXPECT_EQ(parsed.error(), c.error) << c.chain.dump();
    }
}

TEST(ParseChain, AcceptedValuesAreStoredByTheirRules) {
    json chain = json::array({filter("g1", "gate", {{"attack_time", 12.5}, {"release_time", 12.4}, {"hold_time", 0}}),
                              filter("e1", "expander", {{"presets", "gate"}}),
                              filter("e2", "expander", {{"presets", "Gate"}, {"detector", "peak"}}),
                              filter("n1", "noise", {{"method", 5}, {"suppress_level", -10.5}}),
                              filter("v1", "vst3", {{"path", "/p.so"}, {"cid", kCid}, {"name", repeated("я", 130)}}),
                              filter("q1", "eq", {{"low", nullptr}, {"mid", 20}, {"on", false}}),
                              filter("v2", "vst3", {{"path", "/p.so"}, {"cid", kCid}})});
    // Seven filters above plus 25 here make 32, the longest chain accepted. The ids x0 to x24
    // differ because a repeated id would refuse the whole chain.
    for (int i = 0; i < 25; ++i) chain.push_back(filter(("x" + std::to_string(i)).c_str(), "invert"));
    const auto parsed = parse_chain(chain);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 32u);
    const auto& gate = std::get<Gate>((*parsed)[0].kind);
    // Fractions are rounded with halves away from zero: 12.5 gives 13, where rounding halves to
    // even would give 12.
    EXPECT_EQ(gate.attack_time, 13u);
    EXPECT_EQ(gate.release_time, 12u);
    EXPECT_EQ(gate.hold_time, 0u);
    const auto& preset = std::get<Expander>((*parsed)[1].kind);
    // The preset name is matched exactly: "gate" brings ratio 10 and release 125, while "Gate" is
    // accepted but leaves 2 and 50.
    EXPECT_EQ(preset.ratio, 10);
    EXPECT_EQ(preset.release_time, 125u);
    EXPECT_TRUE(preset.rms);
    const auto& plain = std::get<Expander>((*parsed)[2].kind);
    EXPECT_EQ(plain.ratio, 2);
    EXPECT_EQ(plain.release_time, 50u);
    EXPECT_FALSE(plain.rms);
    const auto& noise = std::get<Noise>((*parsed)[3].kind);
    // A method that is not a string falls back to the non-speex one, unlike an unknown string such
    // as "deep", which refuses the chain.
    EXPECT_FALSE(noise.speex);
    // -10.5 also goes away from zero; adding 0.5 and taking the floor would give -10.
    EXPECT_EQ(noise.suppress_level, -11);
    const auto& plugin = std::get<Plugin>((*parsed)[4].kind);
    EXPECT_EQ(plugin.cid, "0123456789ABCDEF0123456789ABCDEF");
    // The name is cut at 120 letters, which here are 240 bytes, so the limit does not count bytes.
    EXPECT_EQ(plugin.name, repeated("я", 120));
    EXPECT_TRUE((*parsed)[0].on);
    EXPECT_FALSE((*parsed)[5].on);
    // 20 is still accepted where 20.5 is refused, and the null beside it in "low" did not refuse
    // the chain.
    EXPECT_EQ(std::get<Eq>((*parsed)[5].kind).mid, 20);
    EXPECT_EQ(std::get<Plugin>((*parsed)[6].kind).name, "Плагин");
}

std::vector<std::vector<std::string>> stage_ids(const std::vector<AudioFilter>& chain) {
    std::vector<std::vector<std::string>> out;
    for (const auto& stage : active_filters(chain)) {
        // Opened before the filters are read, so a stage with none would show up as an empty list
        // and fail the comparison.
        out.emplace_back();
        for (const auto* f : stage.filters) out.back().push_back((stage.plugin ? "plugin:" : "") + f->id);
    }
    return out;
}

// Neighbouring built-ins share a stage and a running plugin gets its own. Switched off, the plugin
// no longer separates them: e and t join as {"e", "t"}.
TEST(ActiveFilters, PluginsSplitBuiltinsAndNoOpsVanish) {
    const auto plugin = [](bool on) { return filter("v", "vst3", {{"path", "/p.so"}, {"cid", kCid}, {"on", on}}); };
    using Stages = std::vector<std::vector<std::string>>;
    // A filter that is on still vanishes when its values change nothing: a gain of 0.04, an eq
    // band at -0.04, or speex at level 0. Speex at -1 stays.
    const struct {
        json chain;
        Stages stages;
    } cases[] = {
            {json::array({filter("g", "gain", {{"db", 0.04}}), filter("e", "eq", {{"low", 3}}), plugin(true),
                          filter("t", "gate")}),
             {{"e"}, {"plugin:v"}, {"t"}}},
            {json::array({filter("e", "eq", {{"low", 3}}), plugin(false), filter("t", "gate")}), {{"e", "t"}}},
            {json::array(), {}},
            {json::array({filter("g", "gain"), filter("q", "eq", {{"high", -0.04}}),
                          filter("n", "noise", {{"method", "speex"}, {"suppress_level", 0}}),
                          filter("i", "invert", {{"on", false}})}),
             {}},
            {json::array({filter("n", "noise", {{"method", "speex"}, {"suppress_level", -1}})}), {{"n"}}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_chain(c.chain);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(stage_ids(*parsed), c.stages) << c.chain.dump();
    }
}

TEST(VstStatePath, NamesTheStateBesideTheMedia) {
    EXPECT_EQ(vst_state_path("/v/call.mp4", "k3"), "/v/call.video-vst-k3.state");
    EXPECT_EQ(vst_state_path("/v/a.b.wav", "k3"), "/v/a.b.video-vst-k3.state");
    EXPECT_EQ(vst_state_path("/v/.hidden", "k3"), "/v/.hidden.video-vst-k3.state");
    EXPECT_EQ(vst_state_path("/", "k3"), "/rec.video-vst-k3.state");
    EXPECT_EQ(vst_state_path("/v/..", "k3"), "/v/rec.video-vst-k3.state");
    // The bytes ff and fe never occur in UTF-8, so this stem is replaced as a whole.
    EXPECT_EQ(vst_state_path("/v/\xff\xfe.mp4", "k3"), "/v/rec.video-vst-k3.state");

    // A 255-byte name: the stem is cut so the state and the ".part" it is written through both fit.
    std::string ya;
    for (int i = 0; i < 125; ++i) ya += "я";  // 250 bytes
    const std::string id(16, 'k');
    // 11 + 16 + 6 = 33 bytes. The 217 bytes left for the stem are an odd number and each letter
    // takes two, so a cut at 217 would split one; it falls back to 216.
    const std::string ending = ".video-vst-" + id + ".state";
    // 255 - 33 - 5 = 217 bytes of room hold 108 letters.
    EXPECT_EQ(vst_state_path("/v/" + ya + "a.mp4", id), "/v/" + ya.substr(0, 216) + ending);
}

}  // namespace
