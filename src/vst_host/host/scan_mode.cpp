/*
 * Lists the plug-in classes found in one library and prints them as a single "vl-classes: " line
 * of JSON. The path is first sorted by kind, then the VST2 or the VST3 scanner loads the library
 * and queries it. Both scanners build their entries through the same helper, so a reader of the
 * answer sees one shape for both formats. A load failure travels back as a failed status and
 * nothing is printed.
 */
#include <nlohmann/json.hpp>

#include <filesystem>

#include "vst_host/host/modes.h"
#include "vst_host/library_probe.h"
#include "vst_host/host/protocol.h"
#include "vst_host/plugin_text.h"
#include "vst_host/vst2/vst2_plugin.h"
#include "vst_host/vst3/vst3_plugin.h"

namespace vst_host {
namespace {

// Bounds the shell enumeration, which otherwise ends only when the plug-in itself returns id 0.
constexpr int kMaxShellPlugins = 2000;
constexpr std::int32_t kMaxVst3Classes = 1024;

nlohmann::json class_entry(const std::string& category, const std::string& cid, const std::string& name,
                           const std::string& sub, const std::string& vendor) {
    // Each inner pair starts with a string, so nlohmann::json builds an object here and not an
    // array of arrays.
    return {{"category", category}, {"cid", cid}, {"name", name}, {"sub", sub}, {"vendor", vendor}};
}

// Fallback display name for a plug-in that gives none. Only the last extension goes: "a.b.so"
// gives "a.b", while ".so" stays whole because its dot is at position 0. A path ending in a slash
// has no file name and gets the generic word, as does a stem that is not valid UTF-8.
std::string file_stem(const std::string& path) {
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    if (name.empty() || name == "..") return "Плагин";
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return lossy_utf8(stem) == stem ? stem : "Плагин";
}

lib::Result<nlohmann::json> scan_vst2(const std::string& path) {
    auto opened = open_vst2_module(path, 0);
    if (!opened) return lib::fail(opened.error());
    Vst2Plugin plugin(*opened);
    // The buffer is zeroed before the call, so a plug-in that ignores the opcode yields an empty
    // string, which the name fallbacks below rely on.
    auto text_of = [&](std::int32_t opcode) {
        char buffer[256] = {};
        plugin.dispatch(opcode, 0, 0, buffer);
        return vst2_string(buffer);
    };
    auto classes = nlohmann::json::array();
    plugin.dispatch(vst2::effOpen);
    const std::string vendor = text_of(vst2::effGetVendorString);
    const auto category = plugin.dispatch(vst2::effGetPlugCategory);
    // A shell holds several plug-ins in one library: each call returns the next id and writes its
    // name, and id 0 ends the list. A shell with nothing inside gives an empty class list, not an
    // error.
    if (category == vst2::kCategoryShell) {
        for (int i = 0; i < kMaxShellPlugins; ++i) {
            char name[256] = {};
            const auto id = plugin.dispatch(vst2::effShellGetNextPlugin, 0, 0, name);
            if (id == 0) break;
            const std::string shown = vst2_string(name);
            classes.push_back(class_entry("Audio Module Class", vst2_class_id(static_cast<std::int32_t>(id)),
                                          shown.empty() ? file_stem(path) : shown, "Fx", vendor));
        }
    } else {
        std::string name = text_of(vst2::effGetEffectName);
        if (name.empty()) name = text_of(vst2::effGetProductString);
        if (name.empty()) name = file_stem(path);
        const auto* effect = plugin.effect();
        // Any one sign is enough to count as an instrument: the category, the synth flag, or
        // having no audio inputs. An effect with 2 inputs, no synth flag and another category is
        // listed as "Fx".
        const bool instrument = category == vst2::kCategorySynth || category == vst2::kCategoryGenerator ||
                                (effect->flags & vst2::kFlagIsSynth) || effect->numInputs < 1;
        classes.push_back(class_entry("Audio Module Class", vst2_class_id(effect->uniqueID), name,
                                      instrument ? "Instrument" : "Fx", vendor));
    }
    plugin.stop();
    return nlohmann::json{{"classes", classes}};
}

lib::Result<nlohmann::json> scan_vst3(const std::string& path) {
    auto module = load_vst3_module(path);
    if (!module) return lib::fail(module.error());
    auto* factory = module->factory.get();
    auto factory2 = vst3::query<vst3::IPluginFactory2>(factory, vst3::kPluginFactory2Iid);
    vst3::PFactoryInfo info{};
    const std::string factory_vendor =
            factory->getFactoryInfo(&info) == vst3::kResultOk ? fixed_string(info.vendor, sizeof info.vendor) : "";
    // The count comes from the plug-in, so it is forced into range: -1 becomes 0 and 5000 becomes
    // 1024.
    const std::int32_t count = std::clamp(factory->countClasses(), 0, kMaxVst3Classes);
    auto classes = nlohmann::json::array();
    for (std::int32_t i = 0; i < count; ++i) {
        vst3::PClassInfo2 info2{};
        vst3::PClassInfo info1{};
        // The richer record is tried first because only it carries subcategories and a vendor per
        // class; an empty vendor falls back to the factory's. A class for which both queries fail
        // is left out and the scan goes on.
        if (factory2 && factory2->getClassInfo2(i, &info2) == vst3::kResultOk) {
            const std::string vendor = fixed_string(info2.vendor, sizeof info2.vendor);
            classes.push_back(class_entry(fixed_string(info2.category, sizeof info2.category), class_id_hex(info2.cid),
                                          fixed_string(info2.name, sizeof info2.name),
                                          fixed_string(info2.subCategories, sizeof info2.subCategories),
                                          vendor.empty() ? factory_vendor : vendor));
        } else if (factory->getClassInfo(i, &info1) == vst3::kResultOk) {
            classes.push_back(class_entry(fixed_string(info1.category, sizeof info1.category), class_id_hex(info1.cid),
                                          fixed_string(info1.name, sizeof info1.name), "", factory_vendor));
        }
    }
    // This extra reference to the factory has to go before the module is released, because its
    // code lives in that library.
    factory2.reset();
    const nlohmann::json answer{{"classes", classes}};
    release_vst3_module(*module);
    return answer;
}

}  // namespace

lib::Status scan_mode(const std::string& path) {
    auto answer = plugin_kind(path) == PluginKind::Vst3 ? scan_vst3(path) : scan_vst2(path);
    if (!answer) return lib::fail(answer.error());
    // Plug-in texts may hold invalid UTF-8, on which dump throws by default; the replace handler
    // substitutes those bytes. Indent -1 keeps the whole answer on one line, as the line protocol
    // needs.
    print_line("vl-classes: " + answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return {};
}

}  // namespace vst_host
