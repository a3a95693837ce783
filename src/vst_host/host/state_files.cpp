/*
 * Converts plug-in settings between live plug-ins and the bytes of "VLV2" and "VLV3" files, and
 * reads and writes those files. Capturing asks the plug-in for its state and hands it to the
 * matching encoder; applying checks the tag and lengths before the plug-in is touched, then feeds
 * the parts back. The encoders and the apply functions share one layout with little-endian 32-bit
 * numbers, so a change to one side must be made to the other. Saving goes through a temporary file
 * and a rename.
 */
#include "vst_host/host/state_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "storage/fsutil.h"
#include "storage/write_failure.h"
#include "vst_host/host/protocol.h"
#include "vst_host/vst2/vst2_plugin.h"
#include "vst_host/vst3/vst3_plugin.h"

namespace vst_host {
namespace {

// Upper bound on the parameter values captured, whatever parameter count the plug-in reports.
constexpr std::uint32_t kMaxValues = 100'000;
constexpr char kVst2Damaged[] = "Файл настроек плагина повреждён.";
constexpr char kVst3Damaged[] = "Сохранённые настройки плагина повреждены.";

// Lowest byte first, whatever the machine's byte order: 0x01020304 is written as 04 03 02 01.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Does no bounds check: the caller must know that at + 4 bytes are there. The cast through
// unsigned char keeps a byte such as 0x80 from being sign-extended over the higher bits.
std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

// The bytes the object wrote into a fresh stream, or nothing when it failed.
template <class Object>
std::string stream_state(Object* object) {
    vst3::Ref<vst3::MemoryStream> stream(new vst3::MemoryStream);
    return object->getState(stream.get()) == vst3::kResultOk ? stream->bytes() : std::string();
}

// The returned reference owns the stream. Used as a temporary inside a call, it lives until that
// call has returned.
vst3::Ref<vst3::MemoryStream> stream_of(std::string_view bytes) {
    return vst3::Ref<vst3::MemoryStream>(new vst3::MemoryStream(std::string(bytes)));
}

}  // namespace

std::string os_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Three outcomes: bytes, an empty optional for "start without state", or a failure. Callers must
// test the result first and the optional second.
lib::Result<std::optional<std::string>> read_state_file(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::optional<std::string>();
    // The kind and the size are judged on the file opened, so nothing put in
    // its place meanwhile is read; what is not a regular file of ours (a
    // link included, as the copy between filters takes it) holds no state.
    auto bytes = fsutil::read_work_file(*path, kMaxStateBytes);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    const auto& ec = bytes.error();
    // An oversized file is an error and not "no state", so a plug-in does not quietly start
    // without settings the user had saved.
    if (fsutil::is_too_large(ec)) return lib::fail("Файл настроек плагина слишком большой.");
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::is_a_directory ||
        fsutil::is_refused_work_file(ec))
        return std::optional<std::string>();
    return lib::fail("Настройки плагина не читаются: " + storage::read_reason(ec));
}

// Leftover bytes that do not fill a value are dropped: 10 bytes give two floats. The bits are
// copied with memcpy because reading an integer through a float pointer is undefined behaviour.
std::vector<float> le_f32_values(std::string_view bytes) {
    std::vector<float> values;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        const std::uint32_t bits = get_u32(bytes, at);
        float value;
        std::memcpy(&value, &bits, 4);
        values.push_back(value);
    }
    return values;
}

// Layout: tag in bytes 0-3, kind in byte 4, program in bytes 5-8. Kind 1 has the chunk from byte 9
// to the end; kind 2 has a value count at byte 9 and the values from byte 13. Any other kind, or a
// length that does not fit, is reported as damage before anything is dispatched.
lib::Status apply_vst2_state(Vst2Plugin& plugin, std::string_view bytes) {
    if (bytes.size() < 9 || bytes.substr(0, 4) != "VLV2") return lib::fail(kVst2Damaged);
    const char kind = bytes[4];
    const auto program = static_cast<std::int32_t>(get_u32(bytes, 5));
    auto* effect = plugin.effect();
    // Three values need exactly 13 + 12 = 25 bytes. The product is taken in 64 bits, since a count
    // of 0x40000000 times 4 would wrap to 0 in 32 bits and let a short file pass. The size test
    // comes first so that the count can be read.
    if (kind == 2 && bytes.size() >= 13 && bytes.size() == 13 + 4 * static_cast<std::uint64_t>(get_u32(bytes, 9))) {
        const auto values = le_f32_values(bytes.substr(13));
        // The program is selected before the values are set, because selecting a program loads its
        // own parameter values over the current ones.
        plugin.dispatch(vst2::effSetProgram, 0, program);
        if (effect->setParameter) {
            // Values beyond the plug-in's parameter count are ignored, and parameters beyond the
            // saved values keep what the program gave them.
            for (std::size_t i = 0; i < values.size() && static_cast<std::int64_t>(i) < effect->numParams; ++i) {
                effect->setParameter(effect, static_cast<std::int32_t>(i), std::clamp(values[i], 0.0f, 1.0f));
            }
        }
        return {};
    }
    if (kind == 1) {
        plugin.dispatch(vst2::effSetProgram, 0, program);
        // A private copy is needed because effSetChunk takes a mutable pointer, while the view is
        // read-only.
        std::string chunk(bytes.substr(9));
        plugin.dispatch(vst2::effSetChunk, 0, static_cast<std::intptr_t>(chunk.size()), chunk.data());
        return {};
    }
    return lib::fail(kVst2Damaged);
}

// The presence of a chunk picks the kind, and values are then ignored. The chunk carries no length
// of its own: it runs to the end of the file. One value without a chunk makes 4 + 1 + 4 + 4 + 4 =
// 17 bytes.
std::string encode_vst2_state(std::int32_t program, const std::optional<std::string>& chunk,
                              const std::vector<float>& values) {
    std::string out = "VLV2";
    out += static_cast<char>(chunk ? 1 : 2);
    put_u32(out, static_cast<std::uint32_t>(program));
    if (chunk) return out + *chunk;
    put_u32(out, static_cast<std::uint32_t>(values.size()));
    for (const float value : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        put_u32(out, bits);
    }
    return out;
}

// Prefers the plug-in's own chunk, which can hold more than parameters. If the plug-in announces
// chunks but returns none, or one over the size limit, the parameter values are saved instead.
std::string capture_vst2_state(Vst2Plugin& plugin) {
    auto* effect = plugin.effect();
    const auto program = static_cast<std::int32_t>(plugin.dispatch(vst2::effGetProgram));
    if (effect->flags & vst2::kFlagProgramChunks) {
        void* data = nullptr;
        const auto size = plugin.dispatch(vst2::effGetChunk, 0, 0, &data);
        if (size >= 1 && static_cast<std::uint64_t>(size) <= kMaxStateBytes && data) {
            // The chunk's memory belongs to the plug-in, so it is copied at once.
            return encode_vst2_state(program, std::string(static_cast<const char*>(data), size), {});
        }
    }
    std::vector<float> values;
    const auto count = static_cast<std::uint32_t>(std::clamp<std::int32_t>(effect->numParams, 0, kMaxValues));
    for (std::uint32_t i = 0; i < count; ++i) {
        values.push_back(effect->getParameter ? effect->getParameter(effect, static_cast<std::int32_t>(i)) : 0.0f);
    }
    return encode_vst2_state(program, std::nullopt, values);
}

// Both lengths are written even when zero, so the result is 12 bytes plus the two parts; 5
// component bytes and no controller state give 17.
std::string encode_vst3_state(std::string_view component, std::string_view controller) {
    std::string out = "VLV3";
    put_u32(out, static_cast<std::uint32_t>(component.size()));
    out += component;
    put_u32(out, static_cast<std::uint32_t>(controller.size()));
    out += controller;
    return out;
}

lib::Status apply_vst3_state(Vst3Plugin& plugin, std::string_view bytes) {
    if (bytes.size() < 8 || bytes.substr(0, 4) != "VLV3") return lib::fail(kVst3Damaged);
    // Held in 64 bits so that the sums below cannot wrap for lengths near 4 GiB. With b = 5 the
    // controller length sits at byte 13 and the controller bytes start at 17.
    const std::uint64_t b = get_u32(bytes, 4);
    if (bytes.size() < 12 + b) return lib::fail(kVst3Damaged);
    const std::uint64_t c = get_u32(bytes, 8 + b);
    // The parts must fill the file exactly; extra bytes at the end count as damage too.
    if (bytes.size() != 12 + b + c) return lib::fail(kVst3Damaged);
    const auto component = bytes.substr(8, b);
    const auto controller = bytes.substr(12 + b, c);
    if (b > 0) {
        // The component's state also goes to the controller, so that the editing side matches the
        // processing side. Each gets a new stream, because reading moves the stream's position.
        // The controller's own state comes last, on top of that.
        plugin.component->setState(stream_of(component).get());
        if (plugin.controller) plugin.controller->setComponentState(stream_of(component).get());
    }
    if (c > 0 && plugin.controller) plugin.controller->setState(stream_of(controller).get());
    return {};
}

// A failed getState leaves its part empty, and applying skips empty parts. A controller not marked
// as separate is not asked, so its part has length 0.
std::string capture_vst3_state(Vst3Plugin& plugin) {
    const std::string component = stream_state(plugin.component.get());
    const std::string controller =
            plugin.controller && plugin.separate_controller ? stream_state(plugin.controller.get()) : std::string();
    return encode_vst3_state(component, controller);
}

lib::Result<void, std::error_code> write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
    // The temporary file sits in the target's own directory, because a rename cannot cross file
    // systems.
    const auto temp =
            path.parent_path() / fsutil::fitted_name(path.parent_path(), "", path.stem().string(), ".state.part");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return lib::fail(std::error_code(errno, std::generic_category()));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so a full disk may show only here; the stream is
        // therefore tested after the close and before the rename replaces the old file.
        out.close();
        // A stream can fail without setting errno; EIO stands in then, since code 0 would read as
        // success.
        if (!out) return lib::fail(std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) return lib::fail(ec);
    return {};
}

lib::Status save_state(const std::filesystem::path& path, std::string_view bytes) {
    if (auto written = write_file_replacing(path, bytes); !written) {
        return lib::fail("Настройки плагина не сохранились: " + storage::write_reason(written.error()));
    }
    // Printed only after the rename succeeded, so whoever sees this line can already read the new
    // file.
    print_line("vl-saved");
    return {};
}

lib::Status save_vst3_state(const std::filesystem::path& path, Vst3Plugin& plugin) {
    return save_state(path, capture_vst3_state(plugin));
}

}  // namespace vst_host
