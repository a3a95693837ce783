#pragma once
// A long transcript cut into pieces a model can read in one request, and the
// sentence that tells the user beforehand how it will be read.
#include <cstdint>
#include <string>
#include <vector>

namespace llm_run {

// Chunks of whole lines joined with "\n", each at most max(limit, 400) bytes;
// a longer line is broken at its last sentence end, else its last space.
std::vector<std::string> split_chunks(const std::vector<std::string>& lines, std::size_t limit);

// "one pass" or "in n parts" for the user, sizes in КБ.
std::string long_notice(bool is_ollama, const std::string& model, std::size_t total, std::size_t budget,
                        std::size_t chunks);

}  // namespace llm_run
