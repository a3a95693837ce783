/*
 * Reads an ELF file's header, section table and dynamic symbols to learn which plug-in entry
 * points a library defines, without running any of its code. probe_library does the parsing
 * through Reader, which checks each range against the file size, and le, which decodes the
 * little-endian numbers. A step that fails returns the probe with what was learned so far, so
 * callers see unset flags, not an error. probe_vst2_library and plugin_kind turn those flags into
 * a verdict.
 */
#include "vst_host/library_probe.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vst_host {
namespace {

constexpr std::uint16_t kMachineX86_64 = 62;
constexpr std::uint32_t kDynSym = 11;
// These caps bound the work when the counts in a file are absurd: sections and symbols past them
// are not looked at.
constexpr std::size_t kMaxSections = 96;
constexpr std::uint64_t kMaxSymbols = 20000;
constexpr std::size_t kMaxName = 64;

class Reader {
public:
    explicit Reader(const std::filesystem::path& path) : in_(path, std::ios::binary) {
        std::error_code ec;
        size_ = std::filesystem::file_size(path, ec);
        // A file whose size can't be had is closed again, so ok() covers both failures and size_
        // is valid whenever it returns true.
        if (ec) in_.close();
    }
    bool ok() const { return in_.is_open(); }
    // `count` bytes at `offset`, nothing when they lie past the end.
    std::optional<std::string> read(std::uint64_t offset, std::uint64_t count) {
        // Subtracting instead of adding offset and count avoids wraparound: with size 100 and
        // offset 90, a count of 20 exceeds the 10 bytes left. It also runs before the string is
        // allocated, so a huge count costs nothing.
        if (offset > size_ || count > size_ - offset) return std::nullopt;
        std::string bytes(count, '\0');
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_.read(bytes.data(), static_cast<std::streamsize>(count))) {
            // The fail bit would make every later read on this stream fail too.
            in_.clear();
            return std::nullopt;
        }
        return bytes;
    }
    std::uint64_t size() const { return size_; }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

std::uint64_t le(const std::string& bytes, std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    // The unsigned cast stops sign extension of bytes from 0x80 up. Bytes 3E 00 give 62. The
    // caller must ensure that at + width lies inside bytes.
    for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

// Offsets of the fields this probe reads, for 32- and 64-bit files.
struct Layout {
    std::size_t sh_off_at, sh_entsize, sh_num_at;
    std::size_t sec_type, sec_offset, sec_size, sec_link, word;
    std::size_t sym_size, sym_info, sym_shndx;
};
// Besides the offsets, the field order differs: a 64-bit symbol has its info byte at 4, a 32-bit
// one at 12. word is the width of file offsets and sizes.
constexpr Layout kElf64{40, 64, 60, 4, 24, 32, 40, 8, 24, 4, 6};
constexpr Layout kElf32{32, 40, 48, 4, 16, 20, 24, 4, 16, 12, 14};

struct Section {
    std::uint32_t type;
    std::uint64_t offset, size;
    std::uint32_t link;
};

}  // namespace

LibraryProbe probe_library(const std::filesystem::path& path) {
    LibraryProbe probe;
    Reader file(path);
    if (!file.ok()) return probe;
    const auto header = file.read(0, 64);
    // Byte 5 must be 1, little-endian, because le knows no other order.
    if (!header ||
        header->compare(0, 4,
                        "\x7f"
                        "ELF") != 0 ||
        (*header)[5] != 1)
        return probe;
    const bool is64 = (*header)[4] == 2;
    if (!is64 && (*header)[4] != 1) return probe;
    probe.elf = true;
    probe.x86_64 = is64 && le(*header, 18, 2) == kMachineX86_64;
    const Layout& l = is64 ? kElf64 : kElf32;
    const std::uint64_t sh_off = le(*header, l.sh_off_at, l.word);
    const std::size_t sh_num = std::min<std::size_t>(le(*header, l.sh_num_at, 2), kMaxSections);
    const auto table = file.read(sh_off, sh_num * l.sh_entsize);
    if (!table) return probe;
    std::vector<Section> sections;
    for (std::size_t i = 0; i < sh_num; ++i) {
        const std::size_t at = i * l.sh_entsize;
        // Every entry is kept, even of unwanted types, because link is an index into the whole
        // table.
        sections.push_back({static_cast<std::uint32_t>(le(*table, at + l.sec_type, 4)),
                            le(*table, at + l.sec_offset, l.word), le(*table, at + l.sec_size, l.word),
                            static_cast<std::uint32_t>(le(*table, at + l.sec_link, 4))});
    }
    for (const auto& dynsym : sections) {
        if (dynsym.type != kDynSym || dynsym.link >= sections.size()) continue;
        const Section& names = sections[dynsym.link];
        // The division drops a partial last symbol, so the loop below reads whole records only.
        const std::uint64_t count = std::min(dynsym.size / l.sym_size, kMaxSymbols);
        const auto symbols = file.read(dynsym.offset, count * l.sym_size);
        if (!symbols) return probe;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::size_t at = static_cast<std::size_t>(i * l.sym_size);
            const auto bind = static_cast<unsigned char>((*symbols)[at + l.sym_info]) >> 4;
            // Section index 0 marks an import, which is not an entry the library offers. Binding
            // sits in the high four bits: info 0x12 gives 1, global; 2 is weak; local symbols are
            // skipped.
            if (le(*symbols, at + l.sym_shndx, 2) == 0 || (bind != 1 && bind != 2)) continue;
            const std::uint64_t name_at = le(*symbols, at, 4);
            if (name_at >= names.size) continue;
            // Near the end of the file the read shrinks to the bytes left, as Reader refuses a
            // range that runs over. c_str() then cuts at the first zero; a longer name arrives as
            // 64 bytes and matches nothing.
            const auto name_bytes = file.read(
                    names.offset + name_at,
                    std::min<std::uint64_t>(kMaxName, file.size() - std::min(file.size(), names.offset + name_at)));
            if (!name_bytes) continue;
            const std::string name(name_bytes->c_str());
            if (name == "VSTPluginMain" || name == "main") probe.vst2_entry = true;
            if (name == "GetPluginFactory") probe.vst3_entry = true;
        }
        // Only the first dynamic symbol table with a valid link is searched.
        break;
    }
    return probe;
}

Vst2Probe probe_vst2_library(const std::filesystem::path& path) {
    const auto probe = probe_library(path);
    // Files that aren't ELF have neither flag set and end here as well.
    if (!probe.vst2_entry || probe.vst3_entry) return Vst2Probe::NotVst2;
    return probe.x86_64 ? Vst2Probe::Vst2X86_64 : Vst2Probe::Vst2OtherMachine;
}

bool has_extension(const std::filesystem::path& path, std::string_view ext) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // ".." needs its own test since its last dot is at 1, not 0. A path ending in a slash has an
    // empty file name and so no extension.
    if (name.empty() || name == ".." || dot == std::string::npos || dot == 0) return false;
    const std::string_view found = std::string_view(name).substr(dot + 1);
    if (found.size() != ext.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(found[i]) != lower(ext[i])) return false;
    }
    return true;
}

PluginKind plugin_kind(const std::filesystem::path& path) {
    // The extension goes first because a bundle folder has no ELF header to read. Below, a library
    // with both entries, or with none, counts as Vst2.
    if (has_extension(path, "vst3")) return PluginKind::Vst3;
    const auto probe = probe_library(path);
    return probe.vst3_entry && !probe.vst2_entry ? PluginKind::Vst3 : PluginKind::Vst2;
}

}  // namespace vst_host
