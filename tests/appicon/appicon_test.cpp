// Program icons: base64, the BMP form, desktop entries and icon themes under
// a private XDG_DATA_DIRS, site icons from a loopback HTTPS server, and names
// that must never reach a file or network look-up.
#include "appicon/appicon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "net/http.h"
#include "platform/window_icon.h"
#include "storage/paths.h"
#include "support/http_server.h"
#include "support/media.h"
#include "support/process.h"
#include "support/temp_env.h"
#include "support/x_display.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::HttpReply;
using testsupport::HttpServer;

// Inputs of one to six bytes cover each remainder of a division by three, so both paddings and the
// unpadded form are checked.
TEST(AppIcon, Base64OfTheStandardVectors) {
    const std::pair<const char*, const char*> cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                                                         {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(appicon::to_base64(in), out) << in;
    // The explicit length keeps the closing NUL, which a plain literal would lose. The bits of ff
    // fe 00 regroup as 63, 63, 56, 0, which gives "//4A"; bytes read as signed would spoil this.
    EXPECT_EQ(appicon::to_base64(std::string("\xff\xfe\x00", 3)), "//4A");
}

// Red holds the row number, so a stored pixel tells which row it came from, and green and blue
// differ so that swapped channels show. Rows stay distinct up to a height of 256.
platform::IconPixels rows_icon(int w, int h, std::uint8_t alpha) {
    platform::IconPixels icon{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) icon.rgba.insert(icon.rgba.end(), {std::uint8_t(y), 10, 20, alpha});
    return icon;
}

// Reads four bytes little-endian, starting from the highest: 7a 10 00 00 gives 0x107a, or 4218.
// The cast stops bytes of 0x80 and above from being sign-extended into the result. The string must
// hold at least at + 4 bytes.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

TEST(AppIcon, BmpIsBottomUpBgraWithOpaqueAlphaWhenNoneIsSet) {
    const std::string bmp = appicon::bmp_file(rows_icon(32, 32, 0));
    // 14 bytes of file header, 108 of the version 4 information header and 32 * 32 * 4 = 4096 of
    // pixels make 4218; the pixels therefore start at 122.
    ASSERT_EQ(bmp.size(), 4218u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(u32_at(bmp, 2), 4218u);
    EXPECT_EQ(u32_at(bmp, 10), 122u);
    EXPECT_EQ(u32_at(bmp, 14), 108u);
    // The height, 8 bytes into the information header. A positive value means that rows are stored
    // from the bottom up; a negative one would turn the picture over.
    EXPECT_EQ(u32_at(bmp, 22), 32u);
    // Compression 3 is BI_BITFIELDS: the channels are described by masks in the header, which is
    // how the alpha channel is declared.
    EXPECT_EQ(u32_at(bmp, 30), 3u);
    EXPECT_EQ(u32_at(bmp, 70), 0x57696E20u);
    // First stored pixel: the bottom row (red 31), as blue, green, red, alpha.
    EXPECT_EQ(static_cast<unsigned char>(bmp[122]), 20);
    EXPECT_EQ(static_cast<unsigned char>(bmp[124]), 31);
    // Each source alpha was 0, which would draw nothing, so the whole picture is written as
    // opaque.
    EXPECT_EQ(static_cast<unsigned char>(bmp[125]), 255);
    auto translucent = rows_icon(2, 2, 0);
    // Byte 3 is the alpha of the top-left pixel. One alpha other than 0 is enough for all of them
    // to be kept as given.
    translucent.rgba[3] = 7;
    const std::string kept = appicon::bmp_file(translucent);
    // A row of two pixels takes 8 bytes. The bottom row is at 122 and the top one at 130, so the
    // top-left alpha is at 133.
    EXPECT_EQ(static_cast<unsigned char>(kept[122 + 8 + 3]), 7) << "top-left pixel, stored in the last row";
    EXPECT_EQ(static_cast<unsigned char>(kept[122 + 3]), 0) << "an alpha of 0 kept when another is set";
}

class AppIconLookup : public testsupport::TempEnvTest {
protected:
    // The share folder is named here but not created; png() and desktop() make the parts of it
    // that a test needs.
    void SetUp() override {
        share = env.root() / "share";
        // The system's own folder stays: image types are told apart by its MIME database.
        env.set_env("XDG_DATA_DIRS", share.string() + ":/usr/share");
    }
    // Draws one frame of plain colour, size pixels square, with ffmpeg's colour source. The parent
    // folder is made first because ffmpeg does not create it.
    void png(const fs::path& path, int size) {
        fs::create_directories(path.parent_path());
        const std::string side = std::to_string(size);
        testsupport::make_media(
                {"-f", "lavfi", "-i", "color=c=0x3366cc:s=" + side + "x" + side, "-frames:v", "1", path.string()});
    }
    // Adds the group header and the type, so a body holds just the keys under test, each ended by
    // a newline.
    void desktop(const std::string& file, const std::string& body) {
        fs::create_directories(share / "applications");
        testsupport::write_text(share / "applications" / file, "[Desktop Entry]\nType=Application\n" + body);
    }
    fs::path share;
};

TEST_F(AppIconLookup, DesktopEntriesGiveTheInstalledProgramsIcon) {
    png(share / "icons/hicolor/32x32/apps/fixture-talk.png", 32);
    // Theme look-ups go by the folders that index.theme lists, so the folder of the 32-pixel icon
    // is declared here along with its size.
    testsupport::write_text(
            share / "icons/hicolor/index.theme",
            "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n[32x32/apps]\nSize=32\nType=Fixed\n");
    png(env.root() / "files/own.png", 48);
    // Only the Exec line spells "fixturetalk"; the entry's file name and its icon have a hyphen.
    // The path is quoted and followed by a field code, both of which have to be stripped to reach
    // the program's name.
    desktop("fixture-talk.desktop", "Exec=\"/opt/fixture/fixturetalk\" %U\nIcon=fixture-talk\n");
    // The command starts with env and an assignment and names no fixturemeet, so StartupWMClass
    // has to make the match. Its icon is an absolute path instead of a theme name.
    desktop("fixture-meet.desktop",
            "Exec=env X=1 run\nStartupWMClass=FixtureMeet\nIcon=" + (env.root() / "files/own.png").string() + "\n");
    // Both ways of loading are tried on their own first, so a picture that cannot be read is told
    // apart from an entry that was not found. The 48-pixel file comes back at the 32 pixels asked
    // for.
    const auto own = platform::load_icon((env.root() / "files/own.png").string(), 32);
    ASSERT_TRUE(own) << "the image file did not load";
    EXPECT_EQ(own->width, 32);
    ASSERT_TRUE(platform::load_icon("fixture-talk", 32)) << "the theme icon did not load";
    // Results are keyed by the names exactly as asked, so two spellings of one program give two
    // equal values. The name without an entry gets no key, which leaves three.
    const auto icons = appicon::icons_for({"FixtureTalk.EXE", "fixturetalk.exe", "fixturemeet.exe", "fixturenone.exe"});
    // This has to stop the test on failure: indexing a missing key below would insert a null, and
    // reading that as a string throws.
    ASSERT_EQ(icons.size(), 3u) << icons.dump().substr(0, 300);
    EXPECT_EQ(icons["FixtureTalk.EXE"], icons["fixturetalk.exe"]);
    const std::string talk = icons["fixturetalk.exe"];
    EXPECT_EQ(talk.rfind("data:image/bmp;base64,", 0), 0u);
    // 4218 bytes are 1406 groups of three, hence 5624 characters with no padding. The length thus
    // confirms a 32 by 32 picture.
    EXPECT_EQ(talk.size(), std::string("data:image/bmp;base64,").size() + (4218 + 2) / 3 * 4);
    EXPECT_EQ(icons["fixturemeet.exe"].get<std::string>().rfind("data:image/bmp;base64,", 0), 0u);
}

TEST_F(AppIconLookup, BadNamesReachNoLookup) {
    // Each would name a desktop entry's program if it were looked up.
    desktop("escape.desktop", "Exec=/x/..\nIcon=/etc/passwd\n");
    // The length of 9 keeps the NUL inside the name; without it the string would end at "zo" and
    // test something else.
    const std::vector<std::string> bad = {
            "", ".", "..", "../zoom.exe", "/usr/bin/zoom", std::string("zo\0om.exe", 9), std::string(10000, 'a')};
    EXPECT_EQ(appicon::icons_for(bad), json::object());
    // Fetched site icons are kept in this folder, so its absence shows that none was stored for
    // these names.
    EXPECT_FALSE(fs::exists(paths::data_dir() / "icons"));
    // 260 characters is the longest name accepted, and one more is refused.
    EXPECT_TRUE(appicon::acceptable_name(std::string(260, 'a')));
    EXPECT_FALSE(appicon::acceptable_name(std::string(261, 'a')));
}

// Programs that run from a folder of their own, with no desktop entry named
// after them: a GTK window of another process under a display of the test's.
class RunningProgramIcons : public AppIconLookup {
protected:
    // Built after the inherited env, which it uses, and before SetUp runs; it is destroyed while
    // env still exists.
    testsupport::XDisplay display{env};

    // Starts a copy of the test window program under the given name, so the running executable
    // bears that name and sits in a folder no desktop entry mentions. Options go before the
    // positional arguments, and the title passed to the program is the one open_program is given.
    testsupport::XDisplay::Window run(const std::string& program, const std::vector<std::string>& options) {
        const auto copy = env.root() / "unpacked" / program;
        fs::create_directories(copy.parent_path());
        fs::copy_file(VELMORA_TEST_WINDOW, copy, fs::copy_options::overwrite_existing);
        std::vector<std::string> argv{copy.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {program + " window", "201", "101"});
        return display.open_program(argv, program + " window");
    }
};

TEST_F(RunningProgramIcons, EntryOfTheWindowClassThenTheWindowsOwnIcon) {
    png(env.root() / "files/entry.png", 48);
    // Neither the file name nor Exec mentions tarballcall. The link runs from the process to its
    // window, from the window's class to StartupWMClass, and from there to the icon.
    desktop("tarball.desktop", "Exec=/opt/elsewhere/launch %U\nStartupWMClass=TarballCaller\nIcon=" +
                                       (env.root() / "files/entry.png").string() + "\n");
    run("tarballcall", {"--class=TarballCaller"});
    // With no class option and no entry to match, this window can get a picture only from its own
    // property, set below.
    const auto bare = run("barecall", {});
    // A 2 × 2 icon of four colours, as ARGB cardinals.
    char id[32];
    std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(bare.id));
    // The first two cardinals are width and height, then come the pixels row by row: 4294901760 is
    // 0xffff0000, opaque red, and 2164260863 is 0x80ffffff, white at alpha 128.
    testsupport::run_process({"/usr/bin/xprop", "-id", id, "-f", "_NET_WM_ICON", "32c", "-set", "_NET_WM_ICON",
                              "2,2,4294901760,4278255360,4278190335,2164260863"});

    const auto own = platform::x_window_icon(bare.id, 32);
    ASSERT_TRUE(own);
    ASSERT_EQ(own->width, 32);
    ASSERT_EQ(own->rgba.size(), 32u * 32 * 4);
    // Four bytes a pixel, 32 pixels a row. The bytes are widened to int so that a failure prints
    // numbers instead of characters.
    const auto pixel = [&](int x, int y) {
        const auto* p = &own->rgba[static_cast<std::size_t>(y * 32 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(31, 0), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(0, 31), (std::vector<int>{0, 0, 255, 255}));
    // White stays 255 beside an alpha of 128, so the colours are not premultiplied.
    EXPECT_EQ(pixel(31, 31), (std::vector<int>{255, 255, 255, 128}));

    // The pages name programs in the rules' form.
    const auto icons = appicon::icons_for({"tarballcall.exe", "barecall.exe", "gonecall.exe"});
    const std::string prefix = "data:image/bmp;base64,";
    // The expected text is built from the entry's file itself, which proves that the entry was
    // used. A missing key reads as an empty string and fails the comparison without throwing.
    EXPECT_EQ(icons.value("tarballcall.exe", ""), prefix + appicon::to_base64(appicon::bmp_file(*platform::load_icon(
                                                                   (env.root() / "files/entry.png").string(), 32))));
    // The window's property has not changed since it was read above, so the same pixels must give
    // the same bytes, translucent corner included.
    EXPECT_EQ(icons.value("barecall.exe", ""), prefix + appicon::to_base64(appicon::bmp_file(*own)));
    EXPECT_FALSE(icons.contains("gonecall.exe")) << "neither running nor installed";
}

// Debian's own entries and icons, and no other: the system's data folder
// lends only its MIME database, by which image types are told apart.
class DebianDesktopIcons : public testsupport::TempEnvTest {
protected:
    void SetUp() override {
        fs::create_directories(env.root() / "system");
        // The link makes mime the one thing in this folder, so entries and icons installed on the
        // machine cannot affect the results.
        fs::create_directory_symlink("/usr/share/mime", env.root() / "system/mime");
        env.set_env("XDG_DATA_DIRS", fixtures.string() + ":" + (env.root() / "system").string());
    }
    // Builds the text expected for an icon file. A file that does not load gives a message naming
    // it, not an empty string, which would equal the value of a missing key and let the test pass.
    static std::string icon_text(const fs::path& file) {
        const auto pixels = platform::load_icon(file.string(), 32);
        return pixels ? "data:image/bmp;base64," + appicon::to_base64(appicon::bmp_file(*pixels))
                      : "no icon in " + file.string();
    }
    const fs::path fixtures = fs::path(VELMORA_SOURCE_DIR) / "tests/data/desktop";
};

TEST_F(DebianDesktopIcons, ProgramsShowTheIconTheirEntryNames) {
    // Named as the history names the program dictation went to, by its window
    // class, and as the call rules name programs.
    const auto icons = appicon::icons_for({"xterm", "XTerm", "mousepad", "mousepad.exe", "display-im6.q16", "uxterm"});
    EXPECT_EQ(icons.value("xterm", ""), icon_text(fixtures / "icons/hicolor/scalable/apps/mini.xterm.svg"));
    EXPECT_EQ(icons.value("XTerm", ""), icons.value("xterm", ""));
    EXPECT_EQ(icons.value("mousepad", ""), icon_text(fixtures / "icons/hicolor/48x48/apps/org.xfce.mousepad.png"));
    EXPECT_EQ(icons.value("mousepad.exe", ""), icons.value("mousepad", ""));
    EXPECT_EQ(icons.value("display-im6.q16", ""), icon_text(fixtures / "pixmaps/display-im6.q16.xpm"))
            << "the unthemed pixmaps folder";
    // The name contains "xterm", whose entry is present, so a match on part of a name would show
    // here.
    EXPECT_FALSE(icons.contains("uxterm")) << "no entry of its own here";
}

class Favicons : public testsupport::TempEnvTest {
protected:
    // Both services are one loopback server, the fallback under /second, so the path of a request
    // tells which was asked. The certificate and the addresses must be in place before the first
    // fetch.
    void SetUp() override {
        net::set_ca_file_for_tests(first.ca_file().string());
        testsupport::write_text(env.data_dir() / "config.json",
                                json{{"icons",
                                      {{"favicon_service", first.base_url()},
                                       {"favicon_service_fallback", first.base_url() + "/second"}}}}
                                        .dump());
    }
    // The setting outlives the fixture, so it is cleared for the tests that run after it.
    void TearDown() override { net::set_ca_file_for_tests(""); }
    // Constructed before SetUp, which needs its certificate file and address.
    HttpServer first{HttpServer::Scheme::Https};
};

TEST_F(Favicons, SiteIconIsFetchedOnceKeptAsItCameAndSizeBounded) {
    // 400 bytes is the smallest size accepted. They are no picture at all, yet come back labelled
    // as PNG: the content is passed on without being decoded.
    const std::string icon(400, 'i');
    first.route("/s2/favicons", HttpReply::ok(icon));
    const auto slack = appicon::favicon("slack.exe");
    ASSERT_TRUE(slack);
    EXPECT_EQ(*slack, "data:image/png;base64," + appicon::to_base64(icon));
    EXPECT_EQ(testsupport::read_text(env.data_dir() / "icons/slack.exe.png"), icon);
    // This answer comes from the kept file, so the count of requests below stays at one.
    EXPECT_EQ(appicon::favicon("slack.exe"), slack);
    EXPECT_EQ(first.hits("/s2/favicons"), 1) << "fetched again though kept";

    // Too small, then too large: the second service, then nothing.
    first.route("/s2/favicons", HttpReply::ok(std::string(399, 's')));
    // discord.exe is looked up as discord.com. The first service's 399 bytes are one too few, so
    // this route supplies the icon.
    first.route("/second/ip3/discord.com.ico", HttpReply::ok(std::string(500, 'd')));
    EXPECT_EQ(appicon::favicon("discord.exe"), "data:image/png;base64," + appicon::to_base64(std::string(500, 'd')));
    // 307200 bytes are over the upper bound, and the fallback answers with an error, so there is
    // no icon and no file is left behind.
    first.route("/s2/favicons", HttpReply::ok(std::string(300 * 1024, 'x')));
    first.route("/second/ip3/skype.com.ico", HttpReply::code(500));
    EXPECT_FALSE(appicon::favicon("skype.exe"));
    EXPECT_FALSE(fs::exists(env.data_dir() / "icons/skype.exe.png"));
    // Keys outside the service table go nowhere.
    const int before = first.hits("/s2/favicons");
    EXPECT_FALSE(appicon::favicon("myapp.exe"));
    EXPECT_EQ(first.hits("/s2/favicons"), before);
}

// A kept icon that is no file of ours (a FIFO, a link) is refused at once,
// set aside, and the icon is fetched again.
TEST_F(Favicons, AKeptIconOfAnotherKindIsSetAsideAndFetchedAgain) {
    const std::string icon(400, 'i');
    first.route("/s2/favicons", HttpReply::ok(icon));
    const fs::path kept = env.data_dir() / "icons" / "slack.exe.png";
    fs::create_directories(kept.parent_path());
    // A plain blocking open of a FIFO without a writer waits until one appears, and none does
    // here. The time limit below shows that the look-up did not wait.
    ASSERT_EQ(::mkfifo(kept.c_str(), 0600), 0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(appicon::favicon("slack.exe"), "data:image/png;base64," + appicon::to_base64(icon));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    // symlink_status examines the entry without following or opening it. The FIFO was renamed, not
    // deleted, which freed its name for the fetched icon.
    EXPECT_EQ(fs::symlink_status(kept.string() + ".broken").type(), fs::file_type::fifo);
    EXPECT_EQ(testsupport::read_text(kept), icon);
}

}  // namespace
