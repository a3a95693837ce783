/*
 * Lays out a small imitation of /proc, /sys and a PCI ids file under env.root(), then has the
 * platform hardware functions read it through HardwareRoots instead of the machine's own files.
 * Each test writes the cards, connectors or text files it needs and compares the parsed result
 * with fixed values. One test also puts a shell script in the place of the graphics memory tool.
 * Only the last checks of the processor and memory test read the real /proc.
 */
#include "platform/hardware.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

// Indentation carries the meaning: a vendor starts in the first column, its devices follow after
// one tab and their subsystems after two. The text holds traps for a loose parser: a comment that
// looks like device 2484, a line ending in \r\n, and a class section at the end whose tabbed line
// is no device.
const char* const kPciIds =
        "# comment line\n"
        "#\t2484  not a device\n"
        "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
        "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
        "\t\t1002 0e3a  Radeon RX 6900 XT\n"
        "10de  NVIDIA Corporation\n"
        "\t2484  GA104 [GeForce RTX 3070]\r\n"
        "8086  Intel Corporation\n"
        "C 03  Display controller\n"
        "\t00  VGA compatible controller\n";

class HardwareTree : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        roots = {env.root() / "proc", env.root() / "sys", env.root() / "pci.ids"};
        testsupport::write_text(roots.pci_ids, kPciIds);
    }
    fs::path drm() const { return roots.sys / "class" / "drm"; }
    // A null argument leaves its file out, which stands for a card that does not report that
    // value. The trailing newline imitates sysfs, and must not reach the parsed ids.
    void pci_card(int card, const char* vendor, const char* device, const char* sub_vendor = nullptr,
                  const char* sub_device = nullptr, const char* revision = nullptr) {
        const fs::path dir = drm() / ("card" + std::to_string(card)) / "device";
        testsupport::write_text(dir / "vendor", std::string(vendor) + "\n");
        testsupport::write_text(dir / "device", std::string(device) + "\n");
        if (sub_vendor) testsupport::write_text(dir / "subsystem_vendor", std::string(sub_vendor) + "\n");
        if (sub_device) testsupport::write_text(dir / "subsystem_device", std::string(sub_device) + "\n");
        if (revision) testsupport::write_text(dir / "revision", std::string(revision) + "\n");
    }
    void connector(const std::string& name, const char* status, const char* enabled) {
        if (status) testsupport::write_text(drm() / name / "status", std::string(status) + "\n");
        if (enabled) testsupport::write_text(drm() / name / "enabled", std::string(enabled) + "\n");
    }
    platform::HardwareRoots roots;
};

TEST_F(HardwareTree, NamesPciDevicesFromTheIdsFile) {
    struct Row {
        unsigned vendor, device;
        std::optional<std::string> name;
    };
    // An unknown device of a known vendor falls back to the vendor's name alone, as 8086:9a49
    // does; an unknown vendor gives no name.
    const std::vector<Row> rows = {
            {0x10de, 0x2484, "NVIDIA Corporation GA104 [GeForce RTX 3070]"},
            {0x1002, 0x73bf, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"},
            {0x1002, 0x0e3a, "Advanced Micro Devices, Inc. [AMD/ATI]"},  // a subsystem id is not a device
            {0x8086, 0x9a49, "Intel Corporation"},
            {0x1234, 0x0003, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(platform::pci_device_name(roots.pci_ids, row.vendor, row.device), row.name) << std::hex << row.vendor;
    }
    EXPECT_EQ(platform::pci_device_name(env.root() / "missing.ids", 0x10de, 0x2484), std::nullopt);
}

TEST_F(HardwareTree, ListsConnectorsInCardAndNameOrder) {
    pci_card(0, "0x8086", "0x9a49", "0x1028", "0x0a5a", "0x01");
    connector("card0-eDP-1", "connected", "enabled");
    connector("card0-HDMI-A-1", "disconnected", "disabled");
    // Card 10 is made before card 2 and also sorts before it as text, so the expected order 0, 2,
    // 3, 10 holds only if card numbers are compared as numbers.
    pci_card(10, "0x10de", "0x2484", "0x10de", "0x1467", "0xa1");
    connector("card10-DP-2", "connected", "disabled");
    pci_card(2, "0xabcd", "0x0001");
    connector("card2-DP-1", "connected", nullptr);
    // A card without a PCI identity names its driver.
    fs::create_directories(drm() / "card3" / "device");
    fs::create_directory_symlink("../../../bus/platform/drivers/simpledrm", drm() / "card3" / "device" / "driver");
    connector("card3-Unknown-1", "connected", "enabled");
    testsupport::write_text(drm() / "card0" / "device" / "mem_info_vram_total", "8573157376\n");
    // Not connectors.
    fs::create_directories(drm() / "renderD128");
    fs::create_directories(drm() / "version");

    const auto outputs = platform::display_outputs(roots);
    struct Row {
        std::string id, name;
        bool attached;
    };
    // SUBSYS puts the subsystem device before its vendor: 0x0a5a and 0x1028 become 0A5A1028.
    // Without those files the id ends after DEV. A connected output that is disabled, card10-DP-2,
    // is not attached, while card2-DP-1, which has no enabled file, is.
    const std::vector<Row> expected = {
            {"PCI\\VEN_8086&DEV_9A49&SUBSYS_0A5A1028&REV_01", "Intel Corporation", false},  // HDMI-A-1 < eDP-1
            {"PCI\\VEN_8086&DEV_9A49&SUBSYS_0A5A1028&REV_01", "Intel Corporation", true},
            {"PCI\\VEN_ABCD&DEV_0001", "PCI ABCD:0001", true},
            {"", "simpledrm", true},
            {"PCI\\VEN_10DE&DEV_2484&SUBSYS_146710DE&REV_A1", "NVIDIA Corporation GA104 [GeForce RTX 3070]", false},
    };
    ASSERT_EQ(outputs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(outputs[i].device_id, expected[i].id) << i;
        EXPECT_EQ(outputs[i].device_name, expected[i].name) << i;
        EXPECT_EQ(outputs[i].attached, expected[i].attached) << i;
    }
    // Outputs 0 and 1 are both on card 0, which has the memory file; output 2 is on card 2, which
    // has none.
    EXPECT_EQ(outputs[0].vram_bytes, 8573157376u);
    EXPECT_EQ(outputs[2].vram_bytes, std::nullopt);
}

// NVIDIA's memory comes from its tool, matched to the card by PCI address;
// an integrated Intel adapter works in shared memory; a tool that hangs is
// given up after its few seconds.
TEST_F(HardwareTree, NvidiaMemoryFromItsToolAndIntelAsSharedMemory) {
    // Here device is a link to a folder named after the PCI address, so the address can be had by
    // resolving the link. A plain folder, as pci_card makes, would not give one.
    const auto card_at = [this](int card, const std::string& address, const char* vendor) {
        const fs::path dir = roots.sys / "devices" / "pci0000:00" / address;
        testsupport::write_text(dir / "vendor", std::string(vendor) + "\n");
        testsupport::write_text(dir / "device", "0x0001\n");
        fs::create_directories(drm() / ("card" + std::to_string(card)));
        fs::create_directory_symlink(dir, drm() / ("card" + std::to_string(card)) / "device");
        connector("card" + std::to_string(card) + "-DP-1", "connected", "enabled");
    };
    card_at(0, "0000:00:02.0", "0x8086");
    card_at(1, "0000:01:00.0", "0x10de");
    card_at(2, "0000:02:00.0", "0x10de");
    roots.nvidia_smi = env.root() / "nvidia-smi";
    const auto tool = [this](const std::string& script) {
        testsupport::write_text(roots.nvidia_smi, "#!/bin/sh\n" + script);
        fs::permissions(roots.nvidia_smi, fs::perms::owner_all);
    };
    // The script fails unless it gets exactly these arguments. It prints the cards in reverse
    // order and with an eight-digit PCI domain where the folders have four, so neither line order
    // nor plain text comparison would match them up.
    tool("[ \"$1 $2\" = '--query-gpu=pci.bus_id,memory.total,memory.used --format=csv,noheader,nounits' ] || exit 1\n"
         "echo '00000000:02:00.0, 12288, 512'\necho '00000000:01:00.0, 8192, 1024'\n");
    const auto outputs = platform::display_outputs(roots);
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_TRUE(outputs[0].shared_memory);
    EXPECT_EQ(outputs[0].vram_bytes, std::nullopt);
    EXPECT_FALSE(outputs[1].shared_memory);
    // The tool counts in MiB, and shifting by 20 gives bytes: 8192 becomes 8589934592.
    EXPECT_EQ(outputs[1].vram_bytes, 8192ull << 20);
    EXPECT_EQ(outputs[1].vram_used_bytes, 1024ull << 20);
    EXPECT_EQ(outputs[2].vram_bytes, 12288ull << 20);

    // With exec the sleep takes over the shell's process, so ending the started process ends the
    // wait too.
    tool("exec sleep 30\n");
    const auto started = std::chrono::steady_clock::now();
    const auto silent = platform::display_outputs(roots);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(silent.at(1).vram_bytes, std::nullopt);
    // A tool that is absent costs only the memory figure; the card is still listed.
    fs::remove(roots.nvidia_smi);
    EXPECT_EQ(platform::display_outputs(roots).at(2).vram_bytes, std::nullopt);
}

TEST_F(HardwareTree, ProcessorAndMemory) {
    // Asked before the files are written: an absent file gives no value.
    EXPECT_EQ(platform::cpu_description(roots.proc), std::nullopt);
    EXPECT_EQ(platform::total_memory_bytes(roots.proc), std::nullopt);
    EXPECT_EQ(platform::available_memory_bytes(roots.proc), std::nullopt);
    // The first model name counts, and only the first colon splits the line, so a later colon and
    // the trailing spaces stay in the value.
    testsupport::write_text(roots.proc / "cpuinfo",
                            "processor\t: 0\nmodel name\t: Name:With colon  \nmodel name\t: second\n");
    // MemAvailableSoon comes before MemAvailable, so matching by prefix would give 1 kB instead of
    // 812.
    testsupport::write_text(
            roots.proc / "meminfo",
            "MemFree:  10 kB\nMemTotal:       16314500 kB\nMemAvailableSoon: 1 kB\nMemAvailable: 812 kB\n");
    EXPECT_EQ(platform::cpu_description(roots.proc), "Name:With colon  ");
    EXPECT_EQ(platform::total_memory_bytes(roots.proc), 16314500ull * 1024);
    EXPECT_EQ(platform::available_memory_bytes(roots.proc), 812ull * 1024);
    // This machine's own files read too.
    EXPECT_TRUE(platform::total_memory_bytes("/proc").has_value());
    EXPECT_TRUE(platform::available_memory_bytes("/proc").has_value());
}

}  // namespace
