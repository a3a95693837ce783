/*
 * Embeds the noise model and its licence in the program at build time and hands them out as views
 * over the embedded bytes. rnnoise_model_path lays both out on disk, comparing first so that an
 * exact copy is left alone.
 */
#include "live_filters/rnnoise_model.h"

#include <cstdint>
#include <string>
#include <system_error>

#include "storage/fsutil.h"
#include "storage/paths.h"
#include "storage/write_failure.h"

// The build passes the folder of the model and its licence.
#ifndef VELMORA_RNNOISE_DIR
#error "VELMORA_RNNOISE_DIR must name the folder of the noise model"
#endif

// Each end label directly follows the included bytes, so the distance between two labels is the
// file's size. The section is read-only, and popsection returns to the one in use before, so the
// code that follows is not placed among the data.
__asm__(".pushsection .rodata.velmora_rnnoise,\"a\",@progbits\n"
        ".balign 16\n"
        ".hidden velmora_rnnoise_model_begin\n"
        "velmora_rnnoise_model_begin:\n"
        ".incbin \"" VELMORA_RNNOISE_DIR
        "/std.rnnn\"\n"
        ".hidden velmora_rnnoise_model_end\n"
        "velmora_rnnoise_model_end:\n"
        ".hidden velmora_rnnoise_licence_begin\n"
        "velmora_rnnoise_licence_begin:\n"
        ".incbin \"" VELMORA_RNNOISE_DIR
        "/COPYING\"\n"
        ".hidden velmora_rnnoise_licence_end\n"
        "velmora_rnnoise_licence_end:\n"
        ".popsection\n");

extern "C" {
// Declared as arrays so that the name itself is the address of the label.
extern const char velmora_rnnoise_model_begin[] __attribute__((visibility("hidden")));
extern const char velmora_rnnoise_model_end[] __attribute__((visibility("hidden")));
extern const char velmora_rnnoise_licence_begin[] __attribute__((visibility("hidden")));
extern const char velmora_rnnoise_licence_end[] __attribute__((visibility("hidden")));
}

namespace live_filters {
namespace {

// A file that cannot be read counts as different, which leads to a rewrite.
bool holds_exactly(const std::filesystem::path& path, std::string_view bytes) {
    // One byte past the model is enough to tell a file that is not it.
    const auto content = fsutil::read_work_file(path, bytes.size() + 1);
    return content && *content == bytes;
}

}  // namespace

// The length comes from the labels because no terminating zero follows the bytes; the view stays
// valid for the whole run.
std::string_view rnnoise_model() {
    return {velmora_rnnoise_model_begin,
            static_cast<std::size_t>(velmora_rnnoise_model_end - velmora_rnnoise_model_begin)};
}

std::string_view rnnoise_licence() {
    return {velmora_rnnoise_licence_begin,
            static_cast<std::size_t>(velmora_rnnoise_licence_end - velmora_rnnoise_licence_begin)};
}

lib::Result<std::filesystem::path> rnnoise_model_path() {
    const auto folder = paths::data_dir() / "rnnoise";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The second test catches a path that is no folder although no error was set, and supplies the
    // missing error code.
    if (ec || !std::filesystem::is_directory(folder))
        return lib::fail("папка модели шумодава: " +
                         storage::write_reason(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
    // A failure here fails the call, unlike one with the licence below.
    if (!holds_exactly(folder / "std.rnnn", rnnoise_model())) {
        if (auto written = fsutil::write_atomic(folder / "std.rnnn", rnnoise_model()); !written)
            return lib::fail("модель шумодава: " + storage::write_reason(written.error()));
    }
    // The licence travels with the model; failing to lay it out costs nothing.
    if (!holds_exactly(folder / "COPYING", rnnoise_licence()))
        (void)fsutil::write_atomic(folder / "COPYING", rnnoise_licence());
    return folder;
}

}  // namespace live_filters
