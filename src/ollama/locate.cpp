/*
 * Builds an ordered folder list from the environment and tests each folder for the program until
 * one matches. Nothing is cached, so every call reads PATH, HOME and the disk anew.
 */
#include "ollama/locate.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace ollama {

std::vector<std::filesystem::path> search_folders() {
    std::vector<std::filesystem::path> out;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (true) {
            const auto colon = rest.find(':');
            // The last entry has no colon, so substr takes the whole rest. An empty entry gives an
            // empty path, which is not absolute.
            const std::filesystem::path folder(std::string(rest.substr(0, colon)));
            // A relative entry would depend on the folder the program was started in.
            if (folder.is_absolute()) out.push_back(folder);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    out.emplace_back("/usr/local/bin");
    if (const char* home = std::getenv("HOME"); home && *home)
        out.push_back(std::filesystem::path(home) / ".local/bin");
    return out;
}

std::optional<OllamaInstall> locate() {
    for (const auto& folder : search_folders()) {
        const auto candidate = folder / "ollama";
        std::error_code ec;
        // Folders usually pass X_OK too, hence the file test; with `ec` an unreadable folder is
        // passed over instead of throwing.
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return OllamaInstall{candidate};
    }
    return std::nullopt;
}

}  // namespace ollama
