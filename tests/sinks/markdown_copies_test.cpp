// The knowledge-base copy's name: refused characters and white space become
// single blanks, at most 180 characters (and 200 bytes), and a free numbered name.
#include "sinks/markdown_copies.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

class KnowledgeBaseCopy : public testsupport::TempEnvTest {
protected:
    fs::path save(const std::string& title) {
        auto written = sinks::save_kb_copy(env.root() / "vault" / "new", title, {}, {}, 1.0);
        EXPECT_TRUE(written) << written.error();
        return written ? *written : fs::path();
    }
};

TEST_F(KnowledgeBaseCopy, NamesAreCleanedAndCutByCharacters) {
    const std::string cyrillic_300 = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "ж";
        return s;
    }();
    const struct {
        std::string title;
        std::string name;
    } cases[] = {{"Планы/неделя: итоги?", "Планы неделя итоги.md"},
                 {"один\tдва\nтри", "один два три.md"},
                 {std::string(300, 'a'), std::string(180, 'a') + ".md"},
                 // 100 letters: a file name holds 255 bytes.
                 {cyrillic_300, cyrillic_300.substr(0, 200) + ".md"},
                 {"???", "transcript.md"}};
    for (const auto& c : cases) EXPECT_EQ(save(c.title).filename().string(), c.name) << c.title;
}

TEST_F(KnowledgeBaseCopy, ExistingCopiesAreNeverReplaced) {
    EXPECT_EQ(save("Встреча").filename(), "Встреча.md");
    EXPECT_EQ(save("Встреча").filename(), "Встреча (2).md");
    EXPECT_EQ(save("Встреча").filename(), "Встреча (3).md");
}

TEST_F(KnowledgeBaseCopy, UnwritableTranscriptsFolderIsAnError) {
    testsupport::write_text(env.data_dir() / "Расшифровки", "a file in the folder's place");
    EXPECT_FALSE(sinks::save_app_md("/r/call.wav", {}, {}, 1.0, "{name}"));
}

}  // namespace
