/*
 * Serves the pages embedded in the program from a Brotli-packed blob. The blob is indexed once
 * into a table of names and positions, and each request looks up its entry and unpacks it anew, so
 * no unpacked copy is kept. Names starting with "/" can be requested by pages, while others serve
 * the program itself.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "lib/panic.h"
#include "shell/url.h"

extern "C" const unsigned char velmora_assets_blob[];
extern "C" const unsigned char velmora_assets_blob_end[];

namespace shell {
namespace {

// Points into the blob and owns nothing, which makes copies cheap.
struct Entry {
    const unsigned char* data;
    std::uint32_t raw_size;
    std::uint32_t packed_size;
};

// Reads the low byte first whatever the machine's own order, and moves the caller's pointer on:
// the bytes 2C 01 00 00 give 300.
std::uint32_t get_u32(const unsigned char*& p) {
    const std::uint32_t v =
            std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    p += 4;
    return v;
}

// Built once from the embedded blob; the names point into the blob itself.
const std::map<std::string_view, Entry, std::less<>>& asset_table() {
    static const auto entries = [] {
        std::map<std::string_view, Entry, std::less<>> out;
        const unsigned char* p = velmora_assets_blob;
        const unsigned char* end = velmora_assets_blob_end;
        // Eight bytes are the least possible: the four-byte mark and the count.
        if (end - p < 8 || std::memcmp(p, "VLA1", 4) != 0) lib::panic("embedded pages are damaged");
        p += 4;
        const std::uint32_t count = get_u32(p);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Each record is the name's size, the name, the unpacked size, the packed size and the
            // packed bytes, so the reads must keep this order.
            const std::uint32_t name_size = get_u32(p);
            const std::string_view name(reinterpret_cast<const char*>(p), name_size);
            p += name_size;
            Entry e{};
            e.raw_size = get_u32(p);
            e.packed_size = get_u32(p);
            e.data = p;
            p += e.packed_size;
            if (p > end) lib::panic("embedded pages are damaged");
            // For a repeated name the first record stays.
            out.emplace(name, e);
        }
        return out;
    }();
    return entries;
}

std::optional<std::string> unpack(const Entry& e) {
    std::string out(e.raw_size, '\0');
    // Goes in as the room available and comes back as the bytes produced; a result shorter than
    // the recorded size is refused too.
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(e.packed_size, e.data, &size, reinterpret_cast<std::uint8_t*>(out.data())) !=
                BROTLI_DECODER_RESULT_SUCCESS ||
        size != e.raw_size)
        return std::nullopt;
    return out;
}

std::optional<ServedAsset> serve(const std::string& path) {
    const auto& t = asset_table();
    const auto it = t.find(path);
    if (it == t.end()) return std::nullopt;
    auto bytes = unpack(it->second);
    if (!bytes) return std::nullopt;
    return ServedAsset{path, mime_for(path), std::move(*bytes)};
}

}  // namespace

std::vector<std::string> asset_paths() {
    std::vector<std::string> out;
    // Leaves out internal entries such as "@bridge.js".
    for (const auto& [name, entry] : asset_table())
        if (!name.empty() && name[0] == '/') out.emplace_back(name);
    return out;
}

std::optional<std::string> asset_bytes(std::string_view path) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    const auto& t = asset_table();
    const auto it = t.find(path);
    if (it == t.end()) return std::nullopt;
    return unpack(it->second);
}

std::optional<ServedAsset> resolve_asset(std::string_view request_path) {
    std::string_view raw = request_path;
    // One closing slash is dropped before decoding, so "/docs/" and "/docs" look for the same page
    // and "/" becomes the index.
    if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty())
        path = "index.html";
    else if (path[0] == '/')
        path.erase(0, 1);
    // "/docs" is tried as "/docs", "/docs.html" and "/docs/index.html", in that order. The leading
    // "/" also keeps internal entries out of reach.
    for (const std::string& candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"})
        if (auto found = serve(candidate)) return found;
    // An unknown path receives the index page, so callers see nothing only when that page itself
    // cannot be served.
    return serve("/index.html");
}

std::string mime_for(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::map<std::string, std::string, std::less<>> kTypes = {
            {"html", "text/html"},      {"htm", "text/html"},         {"js", "text/javascript"},
            {"mjs", "text/javascript"}, {"css", "text/css"},          {"svg", "image/svg+xml"},
            {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
            {"woff2", "font/woff2"},    {"json", "application/json"}, {"md", "text/markdown"},
            {"txt", "text/plain"},      {"ico", "image/x-icon"},      {"webp", "image/webp"},
            {"gif", "image/gif"},       {"wasm", "application/wasm"},
    };
    const auto it = kTypes.find(ext);
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string bridge_source() {
    const auto& t = asset_table();
    const auto it = t.find(std::string_view("@bridge.js"));
    // Unlike a page, the bridge has no fallback, so its absence stops the program.
    if (it == t.end()) lib::panic("the page bridge is missing from the embedded pages");
    auto bytes = unpack(it->second);
    if (!bytes) lib::panic("the page bridge is damaged");
    return *bytes;
}

}  // namespace shell
