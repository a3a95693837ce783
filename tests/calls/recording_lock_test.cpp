// Which recordings a start may repair: those lying in its own calls folder,
// and only while no one else holds them.
#include "calls/recording_lock.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;

class RecordingLock : public testsupport::TempEnvTest {
protected:
    fs::path own = env.data_dir() / "Созвоны";
    // The folder must really exist, since the link made in the first test points to it.
    void SetUp() override { fs::create_directories(own); }
};

TEST_F(RecordingLock, OnlyFilesDirectlyInTheOwnFolderBelong) {
    fs::create_directories(env.root() / "copy" / "Созвоны");
    fs::create_symlink(own, env.root() / "link");
    const struct {
        // None of the listed recordings exists on disk, so the answer rests on the folder part of
        // the path. A link or a dot leading to the same folder belongs. A path through ".." starts
        // with the own folder's name but ends in its parent, and does not.
        const char* what;
        fs::path file;
        bool belongs;
    } cases[] = {{"own", own / "a.wav", true},
                 {"own through a link", env.root() / "link" / "a.wav", true},
                 {"own with a dot", own / "." / "a.wav", true},
                 {"another data folder", env.root() / "copy" / "Созвоны" / "a.wav", false},
                 {"a moved folder's old place", env.root() / "gone" / "Velmora" / "Созвоны" / "a.wav", false},
                 {"a folder named alike", env.data_dir() / "Созвоны2" / "a.wav", false},
                 {"climbing out", own / ".." / "a.wav", false},
                 {"a folder inside", own / "sub" / "a.wav", false},
                 {"relative", fs::path("Созвоны") / "a.wav", false},
                 {"no file name", own / "", false}};
    for (const auto& c : cases) EXPECT_EQ(calls::lies_in_folder(c.file, own), c.belongs) << c.what;
}

TEST_F(RecordingLock, AHeldRecordingIsLiveUntilItsHolderLetsGo) {
    const auto file = own / "a.wav";
    // The optional gives the test control over the moment of release: reset() destroys the lock in
    // the middle of the test.
    std::optional<platform::FileLock> holder;
    {
        auto held = calls::hold_recording(file);
        ASSERT_TRUE(held) << held.error();
        holder.emplace(std::move(*held));
    }
    EXPECT_TRUE(fs::exists(calls::recording_lock_path(file)));
    // A second hold is refused even within the same process, and a recovery claim reports the
    // recording as live.
    EXPECT_FALSE(calls::hold_recording(file));
    EXPECT_EQ(calls::claim_for_recovery(file, own).kind, calls::RecoveryClaim::Kind::Live);

    holder.reset();
    // Letting go also removes the lock file, so nothing stays beside the recording.
    EXPECT_FALSE(fs::exists(calls::recording_lock_path(file)));
    {
        // The claim owns its lock, so the recording is held until this block ends.
        auto claim = calls::claim_for_recovery(file, own);
        EXPECT_EQ(claim.kind, calls::RecoveryClaim::Kind::Own);
        EXPECT_TRUE(claim.lock.has_value());
        // A recovery at work holds the recording too.
        EXPECT_FALSE(calls::hold_recording(file));
    }
    EXPECT_FALSE(fs::exists(calls::recording_lock_path(file)));
}

TEST_F(RecordingLock, AnotherFoldersRecordingIsNeitherLockedNorTouched) {
    const auto other = env.root() / "copy" / "Созвоны";
    fs::create_directories(other);
    const auto claim = calls::claim_for_recovery(other / "a.wav", own);
    EXPECT_EQ(claim.kind, calls::RecoveryClaim::Kind::Elsewhere);
    EXPECT_FALSE(claim.lock.has_value());
    // An empty folder proves that not even a lock file was created there.
    EXPECT_TRUE(fs::is_empty(other));
}

}  // namespace
