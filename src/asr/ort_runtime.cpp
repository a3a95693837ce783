/*
 * Opens the shared library named in the environment, looks up its entry point by name and asks
 * that for the table of C functions matching the headers this was built with.
 */
#include "asr/ort_runtime.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "logs/log.h"
#include "platform/dylib.h"

namespace asr {
namespace {

lib::Result<const OrtApi*> load_api() {
    const char* path = std::getenv("ORT_DYLIB_PATH");
    if (!path || !*path) return lib::fail("ONNX Runtime не найден: переменная ORT_DYLIB_PATH не задана");
    auto library = platform::load_library(path);
    if (!library) {
        // The loader's English stays in the log.
        logs::error(std::string("ONNX Runtime не загрузился: ") + library.error());
        return lib::fail(std::string("ONNX Runtime не загрузился: библиотека ") + path +
                         " не открылась — подробности в журнале");
    }
    auto symbol = platform::find_symbol(*library, "OrtGetApiBase");
    if (!symbol) return lib::fail("ONNX Runtime не загрузился (" + symbol.error() + ")");
    const auto get_base = reinterpret_cast<const OrtApiBase*(ORT_API_CALL*)()>(*symbol);
    const OrtApi* api = get_base()->GetApi(ORT_API_VERSION);
    // GetApi gives null when the library is older than ORT_API_VERSION asks for.
    if (!api) return lib::fail("ONNX Runtime не поддерживает нужную версию API");
    return api;
}

}  // namespace

lib::Result<const OrtApi*> ort_api() {
    // The static keeps a failure as well as a success, so setting the variable after a failed
    // first call changes nothing until restart.
    static const lib::Result<const OrtApi*> api = load_api();
    return api;
}

}  // namespace asr
