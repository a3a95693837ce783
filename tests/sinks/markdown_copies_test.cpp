// The knowledge-base copy's name: refused characters and white space become
// single blanks, at most 180 characters (and 200 bytes), and a free numbered name.
#include "sinks/markdown_copies.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "storage/write_failure.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

class KnowledgeBaseCopy : public testsupport::TempEnvTest {
protected:
    // Saves an empty transcript under the title and returns the path of the copy. A failure is
    // recorded and gives an empty path, so callers can compare names without first checking for an
    // error.
    fs::path save(const std::string& title) {
        auto written = sinks::save_kb_copy(env.root() / "vault" / "new", title, {}, {}, 1.0);
        EXPECT_TRUE(written) << written.error();
        return written ? *written : fs::path();
    }
};

TEST_F(KnowledgeBaseCopy, NamesAreCleanedAndCutByCharacters) {
    // Each letter takes two bytes in UTF-8, so this title is 600 bytes long.
    const std::string cyrillic_300 = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "ж";
        return s;
    }();
    // In the first title the colon and the blank after it become one blank, and the final question
    // mark leaves none behind. Latin letters meet the limit of 180 characters, Cyrillic ones the
    // limit of 200 bytes first, after 100 letters. A title with nothing left falls back to
    // "transcript".
    const struct {
        std::string title;
        std::string name;
    } cases[] = {{"Планы/неделя: итоги?", "Планы неделя итоги.md"},
                 {"один\tдва\nтри", "один два три.md"},
                 {std::string(300, 'a'), std::string(180, 'a') + ".md"},
                 // 100 letters: a file name holds 255 bytes.
                 {cyrillic_300, cyrillic_300.substr(0, 200) + ".md"},
                 {"???", "transcript.md"}};
    // All cases save into one folder, so their names must differ or a number would be added.
    for (const auto& c : cases) EXPECT_EQ(save(c.title).filename().string(), c.name) << c.title;
}

TEST_F(KnowledgeBaseCopy, ExistingCopiesAreNeverReplaced) {
    EXPECT_EQ(save("Встреча").filename(), "Встреча.md");
    // Numbering starts at 2 and goes before the extension.
    EXPECT_EQ(save("Встреча").filename(), "Встреча (2).md");
    EXPECT_EQ(save("Встреча").filename(), "Встреча (3).md");
}

TEST_F(KnowledgeBaseCopy, UnwritableTranscriptsFolderIsAnError) {
    // With a plain file in its place the folder cannot be created.
    testsupport::write_text(env.data_dir() / "Расшифровки", "a file in the folder's place");
    EXPECT_FALSE(sinks::save_app_md("/r/call.wav", {}, {}, 1.0, "{name}"));
}

}  // namespace

namespace {

// A transcript that cannot be written says so in Russian, with the folder.
TEST(TranscriptWriteFailure, ReasonsAreRussianAndNameTheFolder) {
    const struct {
        int code;
        const char* reason;
    } cases[] = {
            {EACCES, "нет прав на запись"},
            {EPERM, "нет прав на запись"},
            {ENOSPC, "на диске не осталось места"},
            {EDQUOT, "исчерпана дисковая квота"},
            {EROFS, "диск доступен только для чтения"},
            {ENOTDIR, "на месте папки лежит файл"},
            {EISDIR, "на месте файла лежит папка"},
            {ETXTBSY, "файл занят другой программой"},
            {ENAMETOOLONG, "слишком длинное имя файла или путь — сократите имя или выберите папку ближе к корню диска"},
            {EXDEV, "файл и его новое место на разных дисках"},
            {ESTALE, "сетевой диск потерял этот файл — подключите диск заново"},
            {EINVAL, "файловая система не принимает такую операцию или имя"}};
    for (const auto& c : cases) {
        // The codes are errno values, which belong to the generic category.
        const std::error_code ec(c.code, std::generic_category());
        EXPECT_EQ(storage::write_failure("расшифровку", "/data/Расшифровки", ec),
                  std::string("не удалось записать расшифровку в /data/Расшифровки: ") + c.reason)
                << c.code;
    }
}

class AppCopyFailure : public testsupport::TempEnvTest {};

TEST_F(AppCopyFailure, AFileInPlaceOfTheFolderIsToldInRussian) {
    // Asks for the folder the saver itself uses, so the obstacle lies exactly in its way. The
    // parent must be created first, since opening an ofstream creates no directories.
    const fs::path folder = sinks::transcripts_folder();
    fs::create_directories(folder.parent_path());
    { std::ofstream(folder) << "не папка"; }
    const std::vector<transcript::Utterance> lines = {{0.0f, 1.0f, std::size_t{0}, "Привет"}};
    const auto written = sinks::save_app_md("/media/встреча.mp4", lines, {"Спикер 1"}, 1.0, "{name}");
    // Asserted because error() may be read only when the save has failed.
    ASSERT_FALSE(written);
    // The reason is the one the table above gives for ENOTDIR, and the path named is the folder,
    // not the copy.
    EXPECT_EQ(written.error(), "не удалось записать расшифровку в " + folder.string() + ": на месте папки лежит файл");
}

}  // namespace
