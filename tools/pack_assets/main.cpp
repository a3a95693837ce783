// Packs the page folder into one brotli-compressed blob that the build embeds
// into the program as a single object.
//
//   velmora_pack_assets OUT.bin OUT.S WEB_DIR [NAME=FILE]...
//
// Every file under WEB_DIR is served at "/" + its relative path; each NAME=FILE
// adds an entry that is not served (its name does not begin with "/").
// Blob: "VLA1", u32 count, then per entry u32 name length, name, u32 raw size,
// u32 compressed size, compressed bytes (all little-endian).
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string compress(const std::string& raw) {
    std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 1024, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("brotli failed");
    out.resize(size);
    return out;
}

void write_file(const fs::path& p, const std::string& content) {
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, p);
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 4) {
        std::cerr << "usage: velmora_pack_assets OUT.bin OUT.S WEB_DIR [NAME=FILE]...\n";
        return 2;
    }
    const fs::path out_bin = argv[1];
    const fs::path out_asm = argv[2];
    const fs::path web = argv[3];

    std::vector<std::pair<std::string, fs::path>> entries;
    for (const auto& e : fs::recursive_directory_iterator(web)) {
        if (!e.is_regular_file()) continue;
        entries.emplace_back("/" + fs::relative(e.path(), web).generic_string(), e.path());
    }
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (eq == std::string::npos || arg[0] == '/') throw std::runtime_error("bad extra entry " + arg);
        entries.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    }
    std::sort(entries.begin(), entries.end());

    std::string blob = "VLA1";
    put_u32(blob, static_cast<std::uint32_t>(entries.size()));
    for (const auto& [name, path] : entries) {
        const std::string raw = read_all(path);
        const std::string packed = compress(raw);
        put_u32(blob, static_cast<std::uint32_t>(name.size()));
        blob += name;
        put_u32(blob, static_cast<std::uint32_t>(raw.size()));
        put_u32(blob, static_cast<std::uint32_t>(packed.size()));
        blob += packed;
    }
    write_file(out_bin, blob);

    const std::string assembly =
            "    .section .rodata\n"
            "    .balign 16\n"
            "    .globl velmora_assets_blob\n"
            "    .type velmora_assets_blob, @object\n"
            "velmora_assets_blob:\n"
            "    .incbin \"" +
            fs::absolute(out_bin).string() +
            "\"\n"
            "    .globl velmora_assets_blob_end\n"
            "velmora_assets_blob_end:\n"
            "    .byte 0\n"
            "    .section .note.GNU-stack,\"\",@progbits\n";
    write_file(out_asm, assembly);
    return 0;
} catch (const std::exception& e) {
    std::cerr << "velmora_pack_assets: " << e.what() << "\n";
    return 1;
}
