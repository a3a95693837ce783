#include "record_files/same_path.h"

#include <filesystem>

namespace record_files {

bool same_path(std::string_view a, std::string_view b) {
    if (a == b) return true;
    if (a.empty() || b.empty()) return false;
    namespace fs = std::filesystem;
    const fs::path pa(a), pb(b);
    std::error_code ec;
    if (fs::equivalent(pa, pb, ec) && !ec) return true;
    std::error_code ea, eb;
    const auto ra = fs::canonical(pa, ea);
    const auto rb = fs::canonical(pb, eb);
    return !ea && !eb && ra == rb;
}

}  // namespace record_files
