/*
 * Turns a plug-in path into a loaded module with a class factory and a host object, and releases
 * these again. Loading finds the library, runs its optional entry function and only then asks for
 * the factory; any failed step ends with a message for the user.
 */
#include <sys/stat.h>

#include "platform/dylib.h"
#include "vst_host/vst3/vst3_plugin.h"

namespace vst_host {

// A bundle directory leads to the library inside it, so Gain.vst3 gives
// Gain.vst3/Contents/x86_64-linux/Gain.so. Any other path is returned unchanged.
std::filesystem::path vst3_library_path(const std::filesystem::path& plugin) {
    std::error_code ec;
    if (!std::filesystem::is_directory(plugin, ec)) return plugin;
    auto name = plugin.filename();
    // A trailing slash makes filename() empty, so the name comes from the parent path.
    if (name.empty()) name = plugin.parent_path().filename();
    return plugin / "Contents" / "x86_64-linux" / name.replace_extension(".so");
}

lib::Result<Vst3Module> load_vst3_module(const std::string& path) {
    const auto library_path = vst3_library_path(path);
    std::error_code ec;
    const auto status = std::filesystem::status(library_path, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
        return lib::fail("У плагина нет версии для 64-битного Linux.");
    }
    auto library = platform::load_library(library_path.string());
    if (!library) return lib::fail("Плагин не загрузился: " + library.error());
    // A missing ModuleEntry is accepted, but one that returns false stops the load.
    if (auto entry = platform::find_symbol(*library, "ModuleEntry")) {
        if (!reinterpret_cast<bool (*)(void*)>(*entry)(*library)) {
            return lib::fail("Плагин отказался запускаться (ModuleEntry).");
        }
    }
    auto get_factory = platform::find_symbol(*library, "GetPluginFactory");
    if (!get_factory) return lib::fail("Это не плагин VST3: нет GetPluginFactory.");
    auto* factory = reinterpret_cast<vst3::IPluginFactory* (*)()>(*get_factory)();
    if (!factory) return lib::fail("Плагин не отдал фабрику классов.");
    // Ref adopts the reference GetPluginFactory returned, so no addRef is needed.
    Vst3Module module{vst3::Ref<vst3::IPluginFactory>(factory), vst3::Ref<vst3::HostApp>(new vst3::HostApp), *library};
    // Factories without IPluginFactory3 simply get no host context.
    if (auto factory3 = vst3::query<vst3::IPluginFactory3>(factory, vst3::kPluginFactory3Iid)) {
        factory3->setHostContext(module.host.get());
    }
    return module;
}

void release_vst3_module(Vst3Module& module) {
    if (auto exit = platform::find_symbol(module.library, "ModuleExit")) reinterpret_cast<bool (*)()> (*exit)();
    module.factory.reset();
    module.host.reset();
}

}  // namespace vst_host
