/*
 * Turns raw bytes from plug-ins into clean strings and class ids into hex text; fixed_string finds
 * the length, then decodes, then trims.
 */
#include "vst_host/plugin_text.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

#include "lib/text.h"

namespace vst_host {

std::string lossy_utf8(std::string_view bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    // GLib allocated the copy, so g_free must release it.
    g_free(valid);
    return out;
}

std::string fixed_string(const char* array, std::size_t capacity) {
    // A full buffer has no zero byte; capacity then bounds the text.
    const auto* end = static_cast<const char*>(std::memchr(array, 0, capacity));
    const std::size_t length = end ? static_cast<std::size_t>(end - array) : capacity;
    return text::trim(lossy_utf8({array, length}));
}

std::string class_id_hex(const char* id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Unsigned, or bytes from 0x80 up would give negative indexes.
        const auto byte = static_cast<unsigned char>(id[i]);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

bool is_class_id(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) { return g_ascii_isxdigit(c); });
}

}  // namespace vst_host
