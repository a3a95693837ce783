#pragma once
// The capability table: which window label may call which command key.
// Application commands are keyed by name; shell commands "plugin:<plugin>|<command>".
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Capability {
    std::string_view pattern;  // window label glob, "*" matches any run of characters
    std::vector<std::string_view> commands;
};

// The eight capabilities, each an explicit list of command keys.
std::span<const Capability> capabilities();

// Glob match of a label against a pattern.
bool label_matches(std::string_view pattern, std::string_view label);

// The check made before the dispatcher: the key is granted to a pattern that
// matches the label, and the page is the program's own (`local`).
bool allowed(std::string_view label, std::string_view key, bool local);
// The same check against the given capabilities: only what they list passes,
// whatever the dispatcher knows.
bool allowed(std::span<const Capability> caps, std::string_view label, std::string_view key, bool local);

// "Command <name> not allowed by ACL".
std::string acl_refusal(std::string_view name);

// The opener's address scope: mailto:, tel:, http://, https://.
bool opener_url_allowed(std::string_view url);

}  // namespace shell
