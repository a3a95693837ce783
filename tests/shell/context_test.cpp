/*
 * Pins what shell::generate_context returns: the product data, the declared main window, the
 * updater settings and the icon in its two forms. The first test only reads the returned value.
 * The second writes the icon's PNG into the fixture's temporary folder, lets a Node process decode
 * it and compares the result with the raw pixels, so the program's own image code is not its own
 * judge. That test needs an executable at /usr/bin/node.
 */
#include <gtest/gtest.h>

#include "shell/context.h"
#include "support/process.h"
#include "support/temp_env.h"

namespace {

class ApplicationContextIcon : public testsupport::TempEnvTest {};

TEST(ApplicationContext, DeclaresOnlyTheMainWindowWhichTheProgramCreates) {
    const auto c = shell::generate_context();
    EXPECT_EQ(c.product_name, "Velmora");
    EXPECT_EQ(c.version, "3.8.0");
    EXPECT_EQ(c.package_name, "velmora-app");
    EXPECT_FALSE(c.create_declared_windows);
    // Asserted, not merely expected, because windows[0] is read next and an empty vector has no
    // such element.
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& main = c.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Velmora");
    EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1360, 900));
    EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(680, 700));
    EXPECT_TRUE(main.center);
    EXPECT_FALSE(main.decorations);
    EXPECT_TRUE(main.resizable);
    const auto& updater = c.plugins.at("updater");
    EXPECT_EQ(updater.at("windows"), nlohmann::json({{"installMode", "quiet"}}));
    ASSERT_EQ(updater.at("endpoints").size(), 2u);
    EXPECT_NE(updater.at("endpoints")[1].get<std::string>().find(
                      "/storage/v1/object/public/updates/latest-{{target}}.json"),
              std::string::npos);
}

// The icon's PNG, read back by an independent decoder, holds the RGBA pixels.
TEST_F(ApplicationContextIcon, DefaultIconIsA32PixelRgbaPicture) {
    const auto c = shell::generate_context();
    // 32 rows of 32 pixels at 4 bytes each make 4096 bytes.
    ASSERT_EQ(c.icon_rgba.size(), 4096u);
    const auto png = env.root() / "icon.png";
    testsupport::write_text(png, c.icon_png);
    // Node's zlib is the independent reader (node comes with the page tests).
    const std::vector<std::string> argv = {
            "/usr/bin/node", "-e",
            "const fs=require('fs'),zlib=require('zlib');"
            "const d=fs.readFileSync(process.argv[1]);"
            "if(d.subarray(0,8).toString('hex')!=='89504e470d0a1a0a')throw 'signature';"
            "let p=8,idat=[],hdr=null;"
            "while(p<d.length){const n=d.readUInt32BE(p),t=d.subarray(p+4,p+8),b=d.subarray(p+8,p+8+n);"
            "if(d.readUInt32BE(p+8+n)!==zlib.crc32(Buffer.concat([t,b])))throw 'crc';"
            "if(t.toString()==='IHDR')hdr=b;if(t.toString()==='IDAT')idat.push(b);p+=12+n;}"
            "const w=hdr.readUInt32BE(0),h=hdr.readUInt32BE(4),raw=zlib.inflateSync(Buffer.concat(idat));"
            "let px=[];for(let y=0;y<h;y++)px.push(raw.subarray(y*(w*4+1)+1,(y+1)*(w*4+1)));"
            "process.stdout.write(w+' '+h+' '+hdr[8]+' '+hdr[9]+' '+Buffer.concat(px).toString('hex'));",
            png.string()};
    // The script throws on a wrong signature or chunk checksum, which gives a non-zero exit code.
    // It drops the leading filter byte of each row (129 bytes, of which 128 are pixels) without
    // undoing a filter, so the comparison below relies on rows stored unfiltered.
    const auto decoded = testsupport::run_process(argv);
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    std::string hex;
    for (auto b : c.icon_rgba) {
        static const char* k = "0123456789abcdef";
        hex += k[b >> 4];
        hex += k[b & 15];
    }
    // Width, height, 8 bits per channel and PNG colour type 6, which is RGBA, come before the
    // pixels.
    EXPECT_EQ(decoded.out, "32 32 8 6 " + hex);
}

}  // namespace
