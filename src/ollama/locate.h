#pragma once
// Finding the installed Ollama server program.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ollama {

struct OllamaInstall {
    std::filesystem::path path;  // the "ollama" program
};

// The folders searched, in order: the absolute entries of PATH, then
// /usr/local/bin and ~/.local/bin.
std::vector<std::filesystem::path> search_folders();

// The first executable file named "ollama" in those folders.
std::optional<OllamaInstall> locate();

}  // namespace ollama
