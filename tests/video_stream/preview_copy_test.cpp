/*
 * Checks the name under which a preview copy is cached: a readable part from the file's stem, a
 * dash and sixteen hex digits. The digits must depend on the real path, the size and the
 * modification time, so the tests change one of these at a time and hold the others still. Paths
 * that are not existing media files must give an error instead of a key.
 */
#include "video_stream/preview_copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::write_text;

class PreviewKey : public testsupport::TempEnvTest {
protected:
    // The root is made canonical so that the path handed out has no links in it, and the linked
    // path below is a truly different spelling.
    fs::path file(const std::string& name, const std::string& content = "media") {
        const fs::path p = fs::canonical(env.root()) / "m" / name;
        write_text(p, content);
        return p;
    }
    // Seventeen is the dash plus sixteen hex digits. Cutting from the end works even when the stem
    // is empty or contains dashes itself.
    static std::string stem_of(const std::string& key) { return key.substr(0, key.size() - 17); }
    static std::string hash_of(const std::string& key) { return key.substr(key.size() - 16); }
};

TEST_F(PreviewKey, TheNameKeepsLettersDigitsAndDashesOfTheStem) {
    struct Case {
        std::string name;
        std::string stem;
    };
    // Only the last extension is dropped: "проект.final.mkv" keeps "final" and loses just the
    // inner dot. Fifty letters are cut to forty, and a stem with nothing usable leaves an empty
    // readable part, which is still a valid key.
    const Case cases[] = {
            {"Запись экрана (1).mov", "Записьэкрана1"},
            {std::string(50, 'a') + ".mp4", std::string(40, 'a')},
            {"проект.final.mkv", "проектfinal"},
            {"!!!.mp4", ""},
            {"a-b_c d²Ⅻ.MP3", "a-b_cd²Ⅻ"},
            {".mp4.wav", "mp4"},
    };
    for (const auto& c : cases) {
        const auto key = preview::cache_key(file(c.name).string());
        ASSERT_TRUE(key) << c.name << ": " << key.error();
        EXPECT_EQ(stem_of(*key), c.stem) << c.name;
        EXPECT_EQ((*key)[key->size() - 17], '-');
        EXPECT_EQ(hash_of(*key).find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    }
}

TEST_F(PreviewKey, TheNameChangesWithThePathSizeAndTimeOnly) {
    const fs::path a = file("clip.mp4", "12345");
    const std::string key = *preview::cache_key(a.string());
    EXPECT_EQ(*preview::cache_key(a.string()), key) << "the same in every call";

    // Another way to the same file is the same file.
    fs::create_directory_symlink(a.parent_path(), env.root() / "linked");
    EXPECT_EQ(*preview::cache_key((env.root() / "linked" / "clip.mp4").string()), key);
    EXPECT_EQ(*preview::cache_key((a.parent_path() / "." / "clip.mp4").string()), key);

    const auto time = fs::last_write_time(a);
    // One microsecond is enough to change the key, and putting the time back must restore the old
    // one.
    fs::last_write_time(a, time + std::chrono::nanoseconds(1000));
    const std::string touched = *preview::cache_key(a.string());
    EXPECT_NE(touched, key);
    fs::last_write_time(a, time);
    EXPECT_EQ(*preview::cache_key(a.string()), key);

    write_text(a, "123456");
    // Writing moved the modification time, so it is set back to leave the size as the only
    // difference.
    fs::last_write_time(a, time);
    EXPECT_NE(*preview::cache_key(a.string()), key) << "another size";

    const fs::path b = file("other/clip.mp4", "12345");
    fs::last_write_time(b, time);
    EXPECT_NE(*preview::cache_key(b.string()), key) << "another place";
    // Components are told apart by their lengths, not only by their bytes.
    const fs::path c1 = file("ab/c/x.mp4", "1"), c2 = file("a/bc/x.mp4", "1");
    // Content size and time are equal for both files, and "ab" + "c" joins to the same bytes as
    // "a" + "bc", so only where the components split tells them apart.
    fs::last_write_time(c1, time);
    fs::last_write_time(c2, time);
    EXPECT_NE(*preview::cache_key(c1.string()), *preview::cache_key(c2.string()));
}

TEST_F(PreviewKey, OnlyExistingMediaFilesHaveOne) {
    // A folder with a media name must be refused as well, so the extension alone is not enough.
    fs::create_directories(env.root() / "folder.mp4");
    file("clip.mp4v");
    file("notes.txt");
    for (const fs::path& p : {env.root() / "folder.mp4", env.root() / "m" / "clip.mp4v", env.root() / "m" / "notes.txt",
                              env.root() / "missing.mp4", fs::path()}) {
        const auto key = preview::cache_key(p.string());
        ASSERT_FALSE(key) << p;
        EXPECT_EQ(key.error(), preview::kNoMedia);
    }
}

}  // namespace
