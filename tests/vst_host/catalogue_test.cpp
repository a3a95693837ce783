// The plug-in folders, the library probe, the one path gate and the catalogue
// with its file, over a home holding copies of test and installed plug-ins.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/log_lines.h"
#include "support/plugin_tree.h"
#include "support/temp_env.h"
#include "test_paths.h"
#include "vst_host/catalogue.h"
#include "vst_host/catalogue_file.h"
#include "vst_host/discovery.h"
#include "vst_host/folders.h"
#include "vst_host/library_probe.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testsupport::kTestPluginCid;

// The class ID of the installed ZamComp.vst3 as 32 hex digits. The listing test compares it
// literally, so it has to match the installed bundle.
constexpr const char* kZamVst3Cid = "2046504473616C63504D435A00000000";

// A copy of a library with another machine in its ELF header.
fs::path foreign_copy(const fs::path& library, const fs::path& to, std::uint16_t machine) {
    // Without an overwrite option copy_file throws when the target exists, so each call needs a
    // new name.
    fs::copy_file(library, to);
    // Opening for both reading and writing keeps the library's bytes; output mode alone would
    // empty the file first.
    std::fstream f(to, std::ios::in | std::ios::out | std::ios::binary);
    // The machine field of an ELF header starts at byte 18, after 16 identification bytes and the
    // two-byte type.
    f.seekp(18);
    // Low byte first, as in a little-endian header: 183 is written as B7 00.
    f.put(static_cast<char>(machine & 0xFF)).put(static_cast<char>(machine >> 8));
    return to;
}

class Catalogue : public testsupport::TempEnvTest {
protected:
    // env belongs to the base class, which is built before this member, so the tree can be laid
    // over it.
    testsupport::PluginTree tree{env};

    // Counts logged VST2 warnings, which lets a test tell a fresh look at a failing library from
    // an answer taken out of the catalogue file.
    std::size_t warn_count() { return testsupport::log_entries_starting("WARN VST2: ").size(); }
    // Throws while the catalogue file does not exist, so a scan has to come first.
    fs::file_time_type file_time() { return fs::last_write_time(vst_host::catalogue_file()); }
};

TEST_F(Catalogue, ListsEffectsAndFailuresAndReusesItsFileUntilAPluginChanges) {
    const auto gain = tree.add_test_plugin(tree.vst2_dir(), "gain.so");
    // In a subfolder, so its entry under "failed" also shows that the scan goes below the top
    // folder.
    const auto crash = tree.add_test_plugin(tree.vst2_dir() / "Broken", "crash_open.so");
    tree.add_copy(tree.vst2_dir(), "/usr/lib/vst/ZamComp-vst.so");
    const auto bundle = tree.add_copy(tree.vst3_dir(), "/usr/lib/vst3/ZamComp.vst3");
    // Text with a library's suffix: it must appear neither among the plug-ins nor among the
    // failures.
    testsupport::write_text(tree.vst2_dir() / "notes.so", "text\n");

    const json first = vst_host::scan_catalogue(false);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& p : first["plugins"]) listed.emplace_back(p["path"], p["cid"]);
    // Vector equality checks the order as well: the VST3 bundle, then ZamComp-vst.so, then
    // gain.so.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{
                              {bundle.string(), kZamVst3Cid},
                              {(tree.vst2_dir() / "ZamComp-vst.so").string(), "565354325A434D500000000000000000"},
                              {gain.string(), kTestPluginCid}}));
    ASSERT_EQ(first["failed"].size(), 1u);
    // The whole object is compared, so an extra key would fail too. The name is the file name
    // without ".so".
    EXPECT_EQ(first["failed"][0], (json{{"path", crash.string()},
                                        {"name", "crash_open"},
                                        {"error", "Плагин упал (сигнал 11)."},
                                        {"format", "VST2"}}));
    EXPECT_EQ(first["user_dir"], tree.vst3_dir().string());
    EXPECT_EQ(warn_count(), 1u);

    // Taken before the second pass: the same time afterwards shows that a pass with nothing new
    // does not rewrite the file.
    const auto written = file_time();
    const json second = vst_host::scan_catalogue(false);
    EXPECT_EQ(second, first);
    EXPECT_EQ(warn_count(), 1u) << "a second pass starts no child";
    EXPECT_EQ(file_time(), written);

    // Just the time moves while the bytes stay the same, and the warning count must still go from
    // 1 to 2.
    fs::last_write_time(crash, fs::last_write_time(crash) + std::chrono::seconds(5));
    vst_host::scan_catalogue(false);
    EXPECT_EQ(warn_count(), 2u) << "only the touched library is examined again";
}

TEST_F(Catalogue, ForeignMachineIsReportedWithoutAChild) {
    foreign_copy(VELMORA_TEST_VST2, tree.vst2_dir() / "arm.so", 183);
    const json answer = vst_host::scan_catalogue(false);
    ASSERT_EQ(answer["failed"].size(), 1u);
    EXPECT_EQ(answer["failed"][0]["error"], "Плагин 32-битный — нужна 64-битная версия.");
    // Asked directly, the probe must tell a VST2 library for another machine from a file that is
    // no VST2 library.
    EXPECT_EQ(vst_host::probe_vst2_library(tree.vst2_dir() / "arm.so"), vst_host::Vst2Probe::Vst2OtherMachine);
}

TEST_F(Catalogue, ProbeTellsLibrariesApartWithoutLoadingThem) {
    // 5000 bytes are more than the 64 of an ELF header, so the file has to be refused for its
    // content, not for being too short.
    testsupport::write_text(tree.vst2_dir() / "text.so", std::string(5000, 'x'));
    const std::vector<std::pair<fs::path, vst_host::Vst2Probe>> cases = {
            {"/usr/lib/vst/ZamComp-vst.so", vst_host::Vst2Probe::Vst2X86_64},  // only "main"
            {tree.add_test_plugin(tree.vst2_dir(), "gain.so"), vst_host::Vst2Probe::Vst2X86_64},
            {"/usr/lib/vst3/ZamComp.vst3/Contents/x86_64-linux/ZamComp.so", vst_host::Vst2Probe::NotVst2},
            {tree.vst2_dir() / "text.so", vst_host::Vst2Probe::NotVst2},
            {tree.vst2_dir(), vst_host::Vst2Probe::NotVst2},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(vst_host::probe_vst2_library(path), expected) << path;
    // This is the binary inside the bundle, which the VST2 probe turns down above; its kind must
    // still come out as VST3.
    EXPECT_EQ(vst_host::plugin_kind("/usr/lib/vst3/ZamComp.vst3/Contents/x86_64-linux/ZamComp.so"),
              vst_host::PluginKind::Vst3);
}

TEST_F(Catalogue, GateAcceptsOnlyCataloguedClassesInsideTheFolders) {
    const auto gain = tree.add_test_plugin(tree.vst2_dir(), "gain.so");
    const auto outside = tree.add_test_plugin(env.root() / "elsewhere", "gain.so");
    // The link lies inside the folder but leads out of it, so comparing the path as written would
    // let it through.
    fs::create_symlink(outside, tree.vst2_dir() / "link.so");
    // The gate answers from what a scan has recorded, so the scan comes before the first question.
    vst_host::scan_catalogue(false);
    const std::string refused = vst_host::kNotInFolders;
    EXPECT_EQ(*vst_host::catalogued_plugin(gain, kTestPluginCid), fs::canonical(gain));
    // In turn: a library outside the folders, a link leading outside, a folder, and a listed
    // library with another class ID. The first shares both file name and class with the listed
    // gain.so, so an existing path is not swapped for its namesake.
    const std::vector<std::pair<fs::path, std::string>> bad = {
            {outside, kTestPluginCid},
            {tree.vst2_dir() / "link.so", kTestPluginCid},
            {tree.vst2_dir(), kTestPluginCid},
            {gain, "56535432000000010000000000000000"},
    };
    for (const auto& [path, cid] : bad) {
        const auto gate = vst_host::catalogued_plugin(path, cid);
        ASSERT_FALSE(gate) << path;
        EXPECT_EQ(gate.error(), refused);
    }
    // A project from elsewhere names the plug-in by a path that no longer exists.
    EXPECT_EQ(*vst_host::catalogued_plugin("/old/machine/plugins/gain.so", kTestPluginCid), fs::canonical(gain));
    // The class ID is known but no listed file is called other.so: a vanished path needs both to
    // match.
    EXPECT_FALSE(vst_host::catalogued_plugin("/old/machine/plugins/other.so", kTestPluginCid));
}

// In turn: another version number, a version that is not an integer, an item without a stamp, a
// class without "sub", and text that is no JSON. One bad item empties the whole result.
TEST_F(Catalogue, FileThatBreaksARuleCountsAsEmpty) {
    const std::vector<std::string> ignored = {
            R"({"v":2,"items":{"p":{"stamp":"s"}}})",
            R"({"v":1.0,"items":{"p":{"stamp":"s"}}})",
            R"({"v":1,"items":{"p":{"classes":[]}}})",
            R"({"v":1,"items":{"p":{"stamp":"s","classes":[{"cid":"c","name":"n","vendor":"v"}]}}})",
            "not json",
    };
    for (const auto& text : ignored) {
        testsupport::write_text(vst_host::catalogue_file(), text);
        EXPECT_TRUE(vst_host::read_catalogue_cache().empty()) << text;
    }
    const vst_host::Catalogue kept = {{"a\\b", {"Some((1, 2))None", {{"C", "N", "V", "Fx"}}, std::nullopt}},
                                      {"z", {"None", {}, "Плохо"}}};
    vst_host::write_catalogue_cache(kept);
    // The exact text pins the format: keys in sorted order, no spaces, a missing error as null,
    // the backslash escaped and Cyrillic left as it is.
    EXPECT_EQ(testsupport::read_text(vst_host::catalogue_file()),
              R"({"items":{"a\\b":{"classes":[{"cid":"C","name":"N","sub":"Fx","vendor":"V"}],"error":null,)"
              R"("stamp":"Some((1, 2))None"},"z":{"classes":[],"error":"Плохо","stamp":"None"}},"v":1})");
    EXPECT_EQ(vst_host::read_catalogue_cache(), kept);
}

TEST_F(Catalogue, ModuleInfoIsReadWithItsTrailingCommas) {
    // The comma goes and the white space after it stays: "2, ]" becomes "2 ]".
    EXPECT_EQ(vst_host::strip_trailing_commas("{\"a\": [1, 2, ],\n}"), "{\"a\": [1, 2 ]\n}");
    // Inside a string the same characters are data and must survive.
    EXPECT_EQ(vst_host::strip_trailing_commas(R"({"s": "x, ]"})"), R"({"s": "x, ]"})");
    const auto bundle = tree.vst3_dir() / "Info.vst3";
    fs::create_directories(bundle / "Contents" / "Resources");
    testsupport::write_text(bundle / "Contents" / "Resources" / "moduleinfo.json", R"({
        "Factory Info": {"Vendor": "Maker"},
        "Classes": [
            {"CID": "0123456789abcdef0123456789ABCDEF", "Category": "Audio Module Class",
             "Sub Categories": ["Fx", "EQ"], "Name": "Eq"},
            {"CID": "0123456789ABCDEF0123456789ABCDE0", "Category": "Audio Module Class",
             "Sub Categories": ["Fx", " instrument "], "Vendor": "Other"},
            {"CID": "short", "Category": "Audio Module Class"},
        ],
    })");
    const auto classes = vst_host::parse_module_info(bundle);
    ASSERT_TRUE(classes);
    // Only the first class comes out: its ID in capitals, its vendor taken from "Factory Info"
    // because it has none of its own, its subcategories joined by "|".
    EXPECT_EQ(*classes, (std::vector<vst_host::Class>{{"0123456789ABCDEF0123456789ABCDEF", "Eq", "Maker", "Fx|EQ"}}));
}

}  // namespace
