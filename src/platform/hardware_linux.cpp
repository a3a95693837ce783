/*
 * Reads processor, memory and graphics details from text files under caller-given roots, and
 * nothing is cached between calls. The memory functions share one line parser. For displays, the
 * connectors are collected and sorted first, then the card behind each one is described from its
 * device directory, with its name looked up in pci.ids. One NvidiaAnswer is passed through that
 * loop, so the outside tool's reply is shared by the cards of one listing. Unreadable or malformed
 * data mostly turns into nullopt, an empty string or a skipped row, so one bad attribute does not
 * spoil the rest.
 */
#include "platform/hardware.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>

#include "platform/process.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Reads to the end of the stream instead of asking for a size, since files under /proc and /sys do
// not report their real length. An empty file gives an empty string, not nullopt: only a failed
// open or a bad read counts as failure.
std::optional<std::string> read_small(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// A sysfs hex attribute such as "0x10de\n".
std::optional<unsigned> read_hex(const fs::path& path) {
    auto text = read_small(path);
    if (!text) return std::nullopt;
    std::string t = trimmed(*text);
    // from_chars takes no "0x" prefix, so it is cut off first: "0x10de" becomes "10de" and parses
    // to 4318. Text left over after the digits, or a value too big for unsigned, gives nullopt.
    if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0) t = t.substr(2);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 16);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> decimal(const std::string& text) {
    const std::string t = trimmed(text);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> read_decimal(const fs::path& path) {
    const auto text = read_small(path);
    return text ? decimal(*text) : std::nullopt;
}

// `digits` is a minimum width, padded with zeros: hex(0x2, 4) gives "0002", hex(0xa1, 2) gives
// "A1". The letters are upper case, as the hardware id wants them; lookups in pci.ids pass the
// result through lower().
std::string hex(unsigned value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

std::string lower(std::string s) {
    for (auto& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Looks at the first four characters only, so longer text passes; callers test what follows. Once
// it holds, compare(4, ...) on the same text is in range.
bool is_hex4(std::string_view s) {
    return s.size() >= 4 && std::all_of(s.begin(), s.begin() + 4, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// What a tool prints, when it ends well within `limit` and prints at most 64 KiB.
std::optional<std::string> bounded_output(const fs::path& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds limit) {
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) return std::nullopt;
    ChildSpec launch;
    launch.program = program;
    launch.args = args;
    launch.out = ChildOutput::Pipe;
    auto child = spawn_child(launch);
    if (!child) return std::nullopt;
    // A fixed deadline, from which each turn works out the time left, so interrupted polls and
    // output that trickles in cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    bool ended = false;
    while (out.size() < (64u << 10)) {
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{child->out.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char buffer[4096];
        const auto got = read_some(child->out, buffer, sizeof buffer);
        if (!got || *got == 0) {
            // Zero bytes means the child closed its output, the one case that counts as ended. A
            // read error, a timeout or reaching the size cap leaves `ended` false, so the child is
            // killed and its partial output dropped.
            ended = static_cast<bool>(got);
            break;
        }
        out.append(buffer, *got);
    }
    if (!ended) kill_child(child->pid);
    // Waited for on both paths, after the kill where there is one. Complete output still counts
    // only if the exit status is a success.
    const auto status = wait_child(child->pid);
    if (!ended || !status || !status->success()) return std::nullopt;
    return out;
}

struct CardMemory {
    std::uint64_t total = 0, used = 0;
};

// Memory of each NVIDIA card by the end of its PCI address ("01:00.0"), in bytes.
std::map<std::string, CardMemory> nvidia_memory(const fs::path& nvidia_smi) {
    std::map<std::string, CardMemory> out;
    const auto text = bounded_output(
            nvidia_smi, {"--query-gpu=pci.bus_id,memory.total,memory.used", "--format=csv,noheader,nounits"},
            std::chrono::seconds(3));
    if (!text) return out;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(trimmed(field));
        // The length test keeps the subtraction below from wrapping round on a short address.
        if (fields.size() != 3 || fields[0].size() < 7) continue;
        const auto total = decimal(fields[1]), used = decimal(fields[2]);
        if (!total || !used) continue;
        // The tool reports MiB, so a shift by 20 gives bytes: 8192 becomes 8589934592. Only the
        // last seven characters form the key, because the tool and sysfs write the PCI domain
        // before them with different widths; pci_slot cuts its names the same way.
        out[lower(fields[0].substr(fields[0].size() - 7))] = {*total << 20, *used << 20};
    }
    return out;
}

// The end of a card's PCI address, "00:02.0", from its device link; empty when not a PCI address.
std::string pci_slot(const fs::path& device) {
    std::error_code ec;
    const std::string name = fs::canonical(device, ec).filename().string();
    // A full address such as "0000:01:00.0" has 12 characters, with the colon after the domain
    // eighth from the end; what follows it is "01:00.0".
    if (ec || name.size() < 12 || name[name.size() - 8] != ':') return "";
    return lower(name.substr(name.size() - 7));
}

// Asked at most once per listing, and only when an NVIDIA card needs it.
struct NvidiaAnswer {
    fs::path tool;
    std::optional<std::map<std::string, CardMemory>> cards;
    const std::map<std::string, CardMemory>& get() {
        // A failed query is stored too, as an empty map, so a missing or hanging tool costs its
        // time limit once and not again for each connector.
        if (!cards) cards = nvidia_memory(tool);
        return *cards;
    }
};

constexpr unsigned kNvidia = 0x10de, kIntel = 0x8086;

struct Adapter {
    std::string device_id;
    std::string device_name;
    std::optional<std::uint64_t> vram_bytes;
    std::optional<std::uint64_t> vram_used_bytes;
    bool shared_memory = false;
};

Adapter describe_adapter(const fs::path& device, const fs::path& pci_ids, NvidiaAnswer& nvidia) {
    Adapter out;
    const auto vendor = read_hex(device / "vendor");
    const auto product = read_hex(device / "device");
    if (vendor && product) {
        out.device_id = "PCI\\VEN_" + hex(*vendor, 4) + "&DEV_" + hex(*product, 4);
        const auto sub_vendor = read_hex(device / "subsystem_vendor");
        const auto sub_device = read_hex(device / "subsystem_device");
        // The subsystem's device comes before its vendor, the reverse of the VEN and DEV order:
        // device 1467 of vendor 10de gives "146710DE".
        if (sub_vendor && sub_device) out.device_id += "&SUBSYS_" + hex(*sub_device, 4) + hex(*sub_vendor, 4);
        if (const auto revision = read_hex(device / "revision")) out.device_id += "&REV_" + hex(*revision, 2);
        auto name = pci_device_name(pci_ids, *vendor, *product);
        out.device_name = name ? *name : "PCI " + hex(*vendor, 4) + ":" + hex(*product, 4);
    } else {
        std::error_code ec;
        const auto driver = fs::read_symlink(device / "driver", ec);
        // Without a driver link the name falls back to the directory above "device", such as
        // "card0".
        out.device_name = ec ? device.parent_path().filename().string() : driver.filename().string();
    }
    out.vram_bytes = read_decimal(device / "mem_info_vram_total");
    out.vram_used_bytes = read_decimal(device / "mem_info_vram_used");
    // A total from sysfs settles the matter, so the tool is not run for that card. Past this line
    // `vendor` is known to hold a value, which the dereferences below rely on.
    if (out.vram_bytes || !vendor) return out;
    const std::string slot = pci_slot(device);
    if (*vendor == kNvidia && !slot.empty()) {
        const auto& cards = nvidia.get();
        if (const auto it = cards.find(slot); it != cards.end()) {
            out.vram_bytes = it->second.total;
            out.vram_used_bytes = it->second.used;
        }
    }
    // Intel's integrated adapters sit on the first bus; its discrete cards do not.
    out.shared_memory = *vendor == kIntel && slot.rfind("00:", 0) == 0;
    return out;
}

}  // namespace

std::optional<std::string> cpu_description(const fs::path& proc_root) {
    std::ifstream in(proc_root / "cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::size_t start = colon + 1;
        // Drops one space only, so further spacing stays as written: "model name : X" gives "X".
        if (start < line.size() && line[start] == ' ') ++start;
        return line.substr(start);
    }
    return std::nullopt;
}

namespace {

// One "<key>: <number> kB" line of <proc>/meminfo in bytes.
std::optional<std::uint64_t> meminfo_bytes(const fs::path& proc_root, std::string_view key) {
    std::ifstream in(proc_root / "meminfo");
    std::string line;
    while (std::getline(in, line)) {
        // The length test must come first, as it makes line[key.size()] valid. The colon test
        // stops a key from matching a longer one that begins with it.
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') continue;
        std::istringstream fields(line.substr(key.size() + 1));
        std::uint64_t kib = 0;
        std::string unit;
        if (!(fields >> kib)) return std::nullopt;
        fields >> unit;
        // "MemTotal: 16384 kB" gives 16777216; a number without that unit is taken as bytes
        // already.
        return unit == "kB" ? kib * 1024 : kib;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> total_memory_bytes(const fs::path& proc_root) {
    return meminfo_bytes(proc_root, "MemTotal");
}

std::optional<std::uint64_t> available_memory_bytes(const fs::path& proc_root) {
    return meminfo_bytes(proc_root, "MemAvailable");
}

std::vector<DisplayOutput> display_outputs(const HardwareRoots& roots) {
    struct Connector {
        unsigned card;
        std::string name;
        fs::path dir;
    };
    std::vector<Connector> connectors;
    std::error_code ec;
    // With the error code passed in, a missing directory gives an empty range, and so an empty
    // list instead of an exception.
    for (const auto& entry : fs::directory_iterator(roots.sys / "class" / "drm", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("card", 0) != 0) continue;
        // Splits at the first dash, as connector names hold dashes themselves: "card1-DP-2" gives
        // card 1 and "DP-2". Entries without a dash, such as "card1", are the cards themselves and
        // are skipped.
        const auto dash = name.find('-');
        if (dash == std::string::npos) continue;
        unsigned card = 0;
        const auto [end, err] = std::from_chars(name.data() + 4, name.data() + dash, card);
        if (err != std::errc() || end != name.data() + dash || dash == 4) continue;
        connectors.push_back({card, name.substr(dash + 1), entry.path()});
    }
    // Directory order is unspecified, hence the sort. Cards compare as numbers, so 2 comes before
    // 10, while connector names compare as text.
    std::sort(connectors.begin(), connectors.end(), [](const Connector& a, const Connector& b) {
        return a.card != b.card ? a.card < b.card : a.name < b.name;
    });

    std::vector<DisplayOutput> out;
    NvidiaAnswer nvidia{roots.nvidia_smi, std::nullopt};
    for (const auto& connector : connectors) {
        const fs::path device = roots.sys / "class" / "drm" / ("card" + std::to_string(connector.card)) / "device";
        const Adapter adapter = describe_adapter(device, roots.pci_ids, nvidia);
        DisplayOutput output;
        output.device_id = adapter.device_id;
        output.device_name = adapter.device_name;
        output.vram_bytes = adapter.vram_bytes;
        output.vram_used_bytes = adapter.vram_used_bytes;
        output.shared_memory = adapter.shared_memory;
        const auto status = read_small(connector.dir / "status");
        const auto enabled = read_small(connector.dir / "enabled");
        // A missing "enabled" file does not count against the connector, but a missing "status"
        // file does.
        output.attached = status && trimmed(*status) == "connected" && (!enabled || trimmed(*enabled) == "enabled");
        out.push_back(std::move(output));
    }
    return out;
}

std::optional<std::string> pci_device_name(const fs::path& pci_ids, unsigned vendor, unsigned device) {
    std::ifstream in(pci_ids);
    if (!in) return std::nullopt;
    const std::string vendor_hex = lower(hex(vendor, 4));
    const std::string device_hex = lower(hex(device, 4));
    std::optional<std::string> vendor_name;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] != '\t') {
            // A new top-level entry: a vendor ("10de  NVIDIA Corporation") or
            // the device-class section, which ends the vendors.
            if (vendor_name) return vendor_name;
            if (!is_hex4(line) || line.compare(4, 2, "  ") != 0) {
                if (line.rfind("C ", 0) == 0) return std::nullopt;
                continue;
            }
            if (lower(line.substr(0, 4)) == vendor_hex) vendor_name = line.substr(6);
            continue;
        }
        // Device lines have one tab and count only inside the wanted vendor's block; two tabs mark
        // subsystem lines, which are skipped. Seven characters are the tab, four digits and two
        // spaces, so the cuts below stay in range.
        if (!vendor_name || line.size() < 7 || line[1] == '\t') continue;
        const std::string_view rest = std::string_view(line).substr(1);
        if (!is_hex4(rest) || rest.compare(4, 2, "  ") != 0) continue;
        if (lower(std::string(rest.substr(0, 4))) == device_hex)
            return *vendor_name + " " + std::string(rest.substr(6));
    }
    // Reached at the end of the file: holds the vendor if its block was the last one, else
    // nothing.
    return vendor_name;
}

}  // namespace platform
