/*
 * Checks which files beside a recording move into its `.velmora` subfolder and which stay. The
 * tests lay out a folder under a temporary root, run the gathering on it, then look at the files
 * and the log. A side file moves when its stem belongs to a regular video file in the same folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "logs/log.h"
#include "record_files/record_files.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::write_text;

class GatherSideFiles : public testsupport::TempEnvTest {
protected:
    std::string log() const { return read_text(logs::log_path()); }
};

TEST_F(GatherSideFiles, MovesSideFilesIntoWorkFolder) {
    const fs::path rec = env.root() / "Записи";
    for (const char* name : {"call.mp4", "call.sys.m4a", "call.camera.mp4", "call.camera.json",  // moved
                             "Clip.MKV", "Clip.mic.m4a",                                         // moved
                             "lone.webm",                                                        // no side files
                             "solo.camera.mp4", "solo.camera.sys.m4a",  // a camera track is no recording
                             "notes.txt", "notes.sys.m4a"}) {           // not a recording
        // Each file holds its own name, so a moved file can be recognised by its content and not
        // just by its path.
        write_text(rec / name, name);
    }
    fs::create_directories(rec / "dir.mov");  // a folder is no recording
    write_text(rec / "dir.sys.m4a", "");
    fs::create_symlink(rec / "lone.webm", rec / "link.mp4");  // a link is no recording
    write_text(rec / "link.mic.m4a", "");

    record_files::gather_side_files(rec);

    const fs::path work = rec / ".velmora";
    for (const char* moved : {"call.sys.m4a", "call.camera.mp4", "call.camera.json", "Clip.mic.m4a"}) {
        EXPECT_TRUE(fs::is_regular_file(work / moved)) << moved;
        EXPECT_FALSE(fs::exists(rec / moved)) << moved;
        EXPECT_EQ(read_text(work / moved), moved);
    }
    // The last four lie beside something that does not count as a recording, so they have no owner
    // to follow.
    for (const char* stays :
         {"call.mp4", "Clip.MKV", "solo.camera.sys.m4a", "notes.sys.m4a", "dir.sys.m4a", "link.mic.m4a"}) {
        EXPECT_TRUE(fs::exists(rec / stays)) << stays;
    }
    // The 2 counts recordings, not files: `call` brings three side files and `Clip` one, four
    // moves in all.
    EXPECT_NE(log().find("[INFO] спутники ролика: 2 записей переехали в .velmora\n"), std::string::npos) << log();
}

TEST_F(GatherSideFiles, NothingToMoveOrNoFolderLogsNothing) {
    const fs::path rec = env.root() / "rec";
    record_files::gather_side_files(rec);  // folder missing

    write_text(rec / "a.mp4", "");
    // With the side file already in place, a repeated run has nothing to move and must stay
    // silent.
    write_text(rec / ".velmora" / "a.sys.m4a", "");  // already moved earlier
    record_files::gather_side_files(rec);

    EXPECT_EQ(log().find("спутники ролика"), std::string::npos);
}

}  // namespace
