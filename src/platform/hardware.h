#pragma once
// What the system tells about the machine: the processor's description, total
// memory and the display outputs of the graphics adapters. The read roots are
// parameters so tests can point them at fixture trees.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct HardwareRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
    std::filesystem::path pci_ids = "/usr/share/misc/pci.ids";
    // NVIDIA's driver tells its cards' memory only through this tool.
    std::filesystem::path nvidia_smi = "/usr/bin/nvidia-smi";
};

// The "model name" of the first processor in <proc>/cpuinfo, exactly as
// written after its ": "; nothing when there is none.
std::optional<std::string> cpu_description(const std::filesystem::path& proc_root);

// MemTotal of <proc>/meminfo in bytes; nothing when unreadable.
std::optional<std::uint64_t> total_memory_bytes(const std::filesystem::path& proc_root);
// MemAvailable of <proc>/meminfo in bytes; nothing when unreadable.
std::optional<std::uint64_t> available_memory_bytes(const std::filesystem::path& proc_root);

// One display connector of a graphics adapter.
struct DisplayOutput {
    // PCI hardware id "PCI\VEN_10DE&DEV_2484&SUBSYS_146710DE&REV_A1"; empty when
    // the adapter is not a PCI device.
    std::string device_id;
    // The adapter's name: vendor and device from pci.ids, else the hex ids, else
    // the kernel driver's name.
    std::string device_name;
    // A display is plugged in and in use (status "connected", enabled).
    bool attached = false;
    // Dedicated video memory where the driver tells it, and how much of it is in use.
    std::optional<std::uint64_t> vram_bytes;
    std::optional<std::uint64_t> vram_used_bytes;
    // An integrated Intel adapter: it works in shared system memory and has
    // no dedicated memory of its own.
    bool shared_memory = false;
};

// Every connector of every card under <sys>/class/drm, ordered by card number
// and then connector name. Video memory comes from amdgpu's sysfs files, else
// for NVIDIA cards from `nvidia_smi` (asked once, for at most 3 s).
std::vector<DisplayOutput> display_outputs(const HardwareRoots& roots = {});

// "<vendor name> <device name>" from a pci.ids file; the vendor alone when the
// device is not listed; nothing when the vendor is not listed or the file is
// unreadable.
std::optional<std::string> pci_device_name(const std::filesystem::path& pci_ids, unsigned vendor, unsigned device);

}  // namespace platform
