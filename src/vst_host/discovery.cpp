/*
 * Finds a plug-in's effect classes, trying the cheaper sources first: a probe of the library, then
 * the bundle's moduleinfo.json, then a host child whose output lines are searched for the class
 * list. Both ways of reading classes pass through is_effect_class, so instruments and other kinds
 * of class are dropped either way. A missing or unusable description leads on to the host, while a
 * readable one without effects gives an empty list, which is final. Nothing is kept between calls.
 */
#include "vst_host/discovery.h"

#include <glib.h>

#include "lib/text.h"
#include "storage/fsutil.h"
#include "vst_host/launcher.h"
#include "vst_host/library_probe.h"
#include "vst_host/plugin_text.h"

namespace vst_host {
namespace {

constexpr std::uintmax_t kMaxModuleInfo = 4'194'304;
constexpr std::uint64_t kScanDeadline = 30;

std::string string_or(const nlohmann::json& object, const char* key, const std::string& fallback) {
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : fallback;
}

}  // namespace

// `sub` is a list parted by bars, and one "instrument" in any letter case rejects the class:
// "Fx|Delay" passes, "Instrument|Synth" does not.
bool is_effect_class(std::string_view category, std::string_view sub) {
    if (category != "Audio Module Class") return false;
    for (std::size_t start = 0; start <= sub.size();) {
        // The clamp to the size ends the loop: with "Fx" the end is 2, the next start 3, which is
        // past the size.
        const auto end = std::min(sub.find('|', start), sub.size());
        if (text::lower_ascii(text::trim(sub.substr(start, end - start))) == "instrument") return false;
        start = end + 1;
    }
    return true;
}

std::string strip_trailing_commas(std::string_view text) {
    const auto points = text::decode_utf8(text);
    if (!points) return std::string(text);
    std::string out;
    const auto put = [&out](char32_t c) {
        char buffer[6];
        out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(c, buffer)));
    };
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < points->size(); ++i) {
        const char32_t c = (*points)[i];
        if (in_string) {
            put(c);
            // The character after a backslash is copied without a look at it, so an escaped quote
            // does not end the string and commas after it stay protected.
            if (escaped) {
                escaped = false;
            } else if (c == U'\\') {
                escaped = true;
            } else if (c == U'"') {
                in_string = false;
            }
            continue;
        }
        if (c == U',') {
            // "[1, ]" becomes "[1 ]". In "[1,,]" the first comma is followed by another comma and
            // stays, so the parser still refuses the text.
            std::size_t next = i + 1;
            while (next < points->size() && text::is_unicode_space((*points)[next])) ++next;
            if (next < points->size() && ((*points)[next] == U'}' || (*points)[next] == U']')) continue;
        }
        if (c == U'"') in_string = true;
        put(c);
    }
    return out;
}

std::optional<Class> class_from_module_info(const nlohmann::json& element, const std::string& factory_vendor) {
    if (!element.is_object() || !element.contains("CID") || !element["CID"].is_string()) return std::nullopt;
    std::string cid = element["CID"];
    // lists_class compares ids byte for byte, so the letter case is made uniform before the id is
    // stored.
    for (char& c : cid) c = static_cast<char>(g_ascii_toupper(c));
    const std::string category = string_or(element, "Category", "");
    std::string sub;
    if (element.contains("Sub Categories") && element["Sub Categories"].is_array()) {
        for (const auto& part : element["Sub Categories"]) {
            if (!part.is_string()) continue;
            // Joins the parts into the form is_effect_class splits again: "Fx" and "Delay" become
            // "Fx|Delay".
            if (!sub.empty()) sub += '|';
            sub += part.get<std::string>();
        }
    } else {
        sub = string_or(element, "Sub Categories", "");
    }
    if (!is_class_id(cid) || !is_effect_class(category, sub)) return std::nullopt;
    // An empty vendor counts as a missing one and gives way to the factory's.
    const std::string vendor = string_or(element, "Vendor", "");
    return Class{cid, string_or(element, "Name", "Плагин"), vendor.empty() ? factory_vendor : vendor, sub};
}

std::optional<std::vector<Class>> parse_module_info(const std::filesystem::path& plugin) {
    const auto file = plugin / "Contents" / "Resources" / "moduleinfo.json";
    // A plug-in's own file, not ours, but read as safely: bundles are often links.
    auto bytes = fsutil::read_work_file(file, kMaxModuleInfo, fsutil::Links::Follow);
    if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
    const auto doc = nlohmann::json::parse(strip_trailing_commas(*bytes), nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    const auto vendor_at = nlohmann::json::json_pointer("/Factory Info/Vendor");
    const std::string vendor = doc.contains(vendor_at) && doc[vendor_at].is_string() ? doc[vendor_at] : "";
    if (!doc.is_object() || !doc.contains("Classes") || !doc["Classes"].is_array()) return std::nullopt;
    std::vector<Class> classes;
    for (const auto& element : doc["Classes"]) {
        // An unusable class is skipped without spoiling the others; if none is left, the list is
        // empty but still an answer.
        if (auto c = class_from_module_info(element, vendor)) classes.push_back(std::move(*c));
    }
    return classes;
}

std::optional<Class> class_from_json(const nlohmann::json& element) {
    if (!element.is_object() || !element.contains("cid") || !element["cid"].is_string()) return std::nullopt;
    const std::string sub = string_or(element, "sub", "");
    if (!is_effect_class(string_or(element, "category", ""), sub)) return std::nullopt;
    return Class{element["cid"], string_or(element, "name", "Плагин"), string_or(element, "vendor", ""), sub};
}

lib::Result<std::vector<Class>> scan_via_host(const std::filesystem::path& plugin) {
    auto run = run_host({"scan", plugin.string()}, kScanDeadline, nullptr, {});
    if (!run) return lib::fail(run.error());
    // Looked for before the error and exit status, so a plug-in that gave its classes and then
    // crashed on the way out still counts as usable.
    for (const auto& line : run->lines) {
        if (line.rfind("vl-classes: ", 0) != 0) continue;
        // 12 is the length of the "vl-classes: " prefix, its space included.
        const auto doc = nlohmann::json::parse(line.substr(12), nullptr, false);
        if (doc.is_discarded()) return lib::fail("Плагин ответил непонятно.");
        std::vector<Class> classes;
        if (doc.is_object() && doc.contains("classes") && doc["classes"].is_array()) {
            for (const auto& element : doc["classes"]) {
                if (auto c = class_from_json(element)) classes.push_back(std::move(*c));
            }
        }
        return classes;
    }
    // The most telling reason goes first: what the host reported, then how it ended, then a
    // general text.
    if (run->error) return lib::fail(*run->error);
    if (run->exit) return lib::fail(crash_text(*run->exit));
    return lib::fail("Плагин упал.");
}

lib::Result<std::vector<Class>> discover_classes(const std::filesystem::path& plugin) {
    // Probed before anything is started, so a library for another machine gets a clear reason
    // instead of a failed load.
    if (probe_vst2_library(plugin) == Vst2Probe::Vst2OtherMachine) {
        return lib::fail("Плагин 32-битный — нужна 64-битная версия.");
    }
    if (has_extension(plugin, "vst3")) {
        // Tests whether there is a list, not whether it has entries: an empty one is returned and
        // no host is started.
        if (auto classes = parse_module_info(plugin)) return *classes;
    }
    return scan_via_host(plugin);
}

}  // namespace vst_host
