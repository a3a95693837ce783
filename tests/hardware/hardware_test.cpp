/*
 * Checks how attached displays turn into one adapter list, how a name is picked from that list,
 * and how processor, thread count and adapters join into one key. The first two tests hand literal
 * values to the joining functions; the third writes a small system tree into a temporary folder
 * and runs the readers over it, so parsing and joining are tested as one path. Expected strings
 * are compared whole, so separators, order and stray spaces all count.
 */
#include "hardware/hardware.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using platform::DisplayOutput;

// As text these sort kAmd, kNvidia, kIntel: 1002 and 10DE part at their third digit, where 0 comes
// before D, and 8086 starts higher. The expected lists below depend on that order.
const std::string kNvidia = "PCI\\VEN_10DE&DEV_2484&SUBSYS_146710DE&REV_A1";
const std::string kAmd = "PCI\\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1";
const std::string kIntel = "PCI\\VEN_8086&DEV_9A49&SUBSYS_0A5A1028&REV_01";

TEST(GpuList, AttachedDisplaysSortedByTheirEntries) {
    struct Row {
        const char* what;
        std::vector<DisplayOutput> outputs;
        std::string list;
        std::string name;
    };
    // Detached devices use up the limit too: sixteen of them stand ahead of the one attached
    // display, which is then number seventeen and goes unseen.
    std::vector<DisplayOutput> seventeen(16,
                                         DisplayOutput{kIntel, "Intel Corporation", false, std::nullopt, std::nullopt});
    seventeen.push_back({kAmd, "AMD", true, std::nullopt, std::nullopt});
    // Entries read id:name and are joined by semicolons, with repeats kept. The name comes from
    // the first entry alone: the text after its last colon, trimmed, so "Vendor: Model: X 1" gives
    // "X 1". The replacement text unknown-gpu gives an empty name.
    const std::vector<Row> rows = {
            {"no display", {}, "unknown-gpu", ""},
            {"nothing attached", {{kNvidia, "NVIDIA", false, std::nullopt, std::nullopt}}, "unknown-gpu", ""},
            {"one adapter",
             {{kNvidia, "NVIDIA Corporation GA104 [GeForce RTX 3070]", true, std::nullopt, std::nullopt}},
             kNvidia + ":NVIDIA Corporation GA104 [GeForce RTX 3070]",
             "NVIDIA Corporation GA104 [GeForce RTX 3070]"},
            {"sorted by id, not by order",
             {{kIntel, "Intel Iris Xe", true, std::nullopt, std::nullopt},
              {kNvidia, "NVIDIA", true, std::nullopt, std::nullopt},
              {kAmd, "AMD", true, std::nullopt, std::nullopt}},
             kAmd + ":AMD;" + kNvidia + ":NVIDIA;" + kIntel + ":Intel Iris Xe",
             "AMD"},
            {"two displays on one adapter",
             {{kNvidia, "NVIDIA", true, std::nullopt, std::nullopt},
              {kNvidia, "NVIDIA", true, std::nullopt, std::nullopt}},
             kNvidia + ":NVIDIA;" + kNvidia + ":NVIDIA",
             "NVIDIA"},
            {"no id: the bare name, sorted among the others",
             {{kNvidia, "NVIDIA", true, std::nullopt, std::nullopt},
              {"", " simpledrm ", true, std::nullopt, std::nullopt}},
             " simpledrm ;" + kNvidia + ":NVIDIA",
             "simpledrm"},
            {"a name with colons",
             {{kAmd, "Vendor: Model: X 1", true, std::nullopt, std::nullopt}},
             kAmd + ":Vendor: Model: X 1",
             "X 1"},
            {"only the first sixteen devices count", seventeen, "unknown-gpu", ""},
            {"invalid text replaced",
             {{"", "Bad\xFFName", true, std::nullopt, std::nullopt}},
             "Bad\xEF\xBF\xBDName",
             "Bad\xEF\xBF\xBDName"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto list = hardware::gpu_list_of(row.outputs);
        EXPECT_EQ(list, row.list);
        EXPECT_EQ(hardware::gpu_name_of(list), row.name);
    }
}

TEST(HardwareIdentity, JoinsProcessorCountAndAdapters) {
    struct Row {
        std::optional<std::string> cpu;
        unsigned count;
        std::string key;
    };
    // A missing processor name and one that is not valid UTF-8 both become unknown-cpu, while an
    // empty one stays empty and trailing spaces are kept. A count of 0 is written as 1.
    const std::vector<Row> rows = {
            {"Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz", 16,
             "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz|threads=16|gpu=L"},
            {std::nullopt, 4, "unknown-cpu|threads=4|gpu=L"},
            {"", 2, "|threads=2|gpu=L"},
            {"AMD Ryzen  ", 0, "AMD Ryzen  |threads=1|gpu=L"},
            {"bad\xC3", 8, "unknown-cpu|threads=8|gpu=L"},
    };
    for (const auto& row : rows) EXPECT_EQ(hardware::identity_of(row.cpu, row.count, "L"), row.key);
}

// The whole key from a fixture tree shaped like /proc and /sys.
TEST(HardwareIdentity, ReadsTheSystemTrees) {
    testsupport::TempEnv env;
    platform::HardwareRoots roots{env.root() / "proc", env.root() / "sys", env.root() / "pci.ids"};
    testsupport::write_text(roots.proc / "cpuinfo",
                            "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 3.00GHz \n\n"
                            "processor\t: 1\nmodel name\t: Test CPU @ 3.00GHz \n");
    const fs::path drm = roots.sys / "class" / "drm";
    // The hex numbers lose their 0x and become upper case in the id. With no subsystem or revision
    // files here, the id ends after DEV_2484.
    testsupport::write_text(drm / "card0" / "device" / "vendor", "0x10de\n");
    testsupport::write_text(drm / "card0" / "device" / "device", "0x2484\n");
    testsupport::write_text(drm / "card0-DP-1" / "status", "connected\n");
    testsupport::write_text(drm / "card0-DP-1" / "enabled", "enabled\n");
    testsupport::write_text(roots.pci_ids, "10de  NVIDIA Corporation\n\t2484  GA104 [GeForce RTX 3070]\n");

    const std::string list = "PCI\\VEN_10DE&DEV_2484:NVIDIA Corporation GA104 [GeForce RTX 3070]";
    EXPECT_EQ(hardware::gpu_list(roots), list);
    EXPECT_EQ(hardware::gpu_name(roots), "NVIDIA Corporation GA104 [GeForce RTX 3070]");
    // The count comes from the machine running the test, so it cannot be a literal; the floor of 1
    // matches what identity_of does with 0.
    const unsigned count = std::max(1u, platform::logical_processors());
    EXPECT_EQ(hardware::identity(roots), "Test CPU @ 3.00GHz |threads=" + std::to_string(count) + "|gpu=" + list);

    // An empty tree: fixed replacement texts.
    platform::HardwareRoots empty{env.root() / "none", env.root() / "none", env.root() / "none.ids"};
    EXPECT_EQ(hardware::identity(empty), "unknown-cpu|threads=" + std::to_string(count) + "|gpu=unknown-gpu");
    EXPECT_EQ(hardware::gpu_name(empty), "");
}

}  // namespace
