#pragma once
// The texts of recognised words, in order, for comparing with what was said.
#include <string>
#include <vector>

#include "asr/engine.h"

namespace asrtest {

inline std::vector<std::string> texts(const std::vector<asr::Word>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

}  // namespace asrtest
