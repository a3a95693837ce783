#pragma once
// Small address helpers of the shell.
#include <string>
#include <string_view>

namespace shell {

// "%XX" sequences decoded; anything malformed kept as it is.
std::string percent_decode(std::string_view in);
// "scheme://host[:port]" of an address, or empty when it has none.
std::string origin_of(std::string_view url);
// The value of one key of a query string ("a=1&b=2"), decoded; empty when absent.
std::string query_value(std::string_view query, std::string_view key);

}  // namespace shell
