#pragma once
// What a shared library exports, read from its ELF headers without loading
// it: the machine it is built for and whether it has a VST2 or a VST3 entry.
// Every read is bounded, so any file can be probed.
#include <filesystem>
#include <string_view>

namespace vst_host {

struct LibraryProbe {
    bool elf = false;
    bool x86_64 = false;      // 64-bit, machine 62
    bool vst2_entry = false;  // VSTPluginMain or main
    bool vst3_entry = false;  // GetPluginFactory
};

LibraryProbe probe_library(const std::filesystem::path& path);

enum class Vst2Probe { NotVst2, Vst2X86_64, Vst2OtherMachine };
// A library with a VST2 entry and no VST3 one counts as VST2.
Vst2Probe probe_vst2_library(const std::filesystem::path& path);

// True when the path's extension is `ext`, ASCII case ignored (".vst3" names
// a VST3 bundle or module). A leading dot or ".." is no extension.
bool has_extension(const std::filesystem::path& path, std::string_view ext);

enum class PluginKind { Vst2, Vst3 };
// ".vst3" files and folders are VST3; otherwise the library's entries decide.
PluginKind plugin_kind(const std::filesystem::path& path);

}  // namespace vst_host
