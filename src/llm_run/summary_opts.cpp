/*
 * Reads the answer switches from a command's JSON arguments, by name from an object or by position
 * from an array. Both forms go through one setter that takes a field index, so the name table, the
 * flag table and the positional order have to agree. The first bad value ends the parse with its
 * error, and fields that were not given keep their defaults.
 */
#include "llm_run/summary_opts.h"

#include <array>

namespace llm_run {
namespace {

// The order is also the array format: [true, false, true] sets timestamps and sections. The setter
// treats index 6 as the one string field.
constexpr std::array<const char*, 7> kFields = {"timestamps", "speakers", "sections", "bullets",
                                                "actions",    "key_only", "lang"};

lib::Status set_field(SummaryOpts& opts, std::size_t index, const nlohmann::json& value) {
    if (index == 6) {
        if (!value.is_string()) return lib::fail("invalid type: expected a string for `lang`");
        opts.lang = value.get<std::string>();
        return lib::Ok{};
    }
    if (!value.is_boolean())
        return lib::fail(std::string("invalid type: expected a boolean for `") + kFields[index] + "`");
    // Same order as kFields; index 6 has already returned, so the index stays within these six
    // pointers.
    bool* flags[] = {&opts.timestamps, &opts.speakers, &opts.sections, &opts.bullets, &opts.actions, &opts.key_only};
    *flags[index] = value.get<bool>();
    return lib::Ok{};
}

}  // namespace

lib::Result<std::optional<SummaryOpts>> parse_summary_opts(const nlohmann::json& arguments) {
    if (!arguments.is_object() || !arguments.contains("options") || arguments["options"].is_null())
        return std::optional<SummaryOpts>();
    const auto& value = arguments["options"];
    SummaryOpts opts;
    if (value.is_object()) {
        // Names outside the table are ignored, but a listed name holding null fails the type
        // check.
        for (std::size_t i = 0; i < kFields.size(); ++i)
            if (value.contains(kFields[i]))
                if (auto set = set_field(opts, i, value[kFields[i]]); !set) return lib::fail(set.error());
        return std::optional<SummaryOpts>(opts);
    }
    if (value.is_array()) {
        // A shorter array is accepted; a longer one would index past kFields.
        if (value.size() > kFields.size()) return lib::fail("invalid length: expected at most 7 elements");
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto set = set_field(opts, i, value[i]); !set) return lib::fail(set.error());
        return std::optional<SummaryOpts>(opts);
    }
    return lib::fail("invalid type: expected struct SummaryOpts");
}

}  // namespace llm_run
