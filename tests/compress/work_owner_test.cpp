// Whose a compression's work file is: the live holder's, else the data
// folder its dead owner noted while that folder keeps its journal, else this
// folder's.
#include "compress/work_owner.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using Kind = compress::WorkClaim::Kind;

// Two data folders contend for one work file. Only original gets a journal, so a note naming it
// still counts once its holder is dead, while a note naming copy would not.
class WorkOwner : public testsupport::TempEnvTest {
protected:
    fs::path part = env.root() / "videos" / "a_compressed.part.mp4";
    fs::path original = env.root() / "original" / "Velmora";
    fs::path copy = env.root() / "copy" / "Velmora";
    void SetUp() override {
        fs::create_directories(part.parent_path());
        fs::create_directories(original);
        fs::create_directories(copy);
        testsupport::write_text(original / "compressing.json", "[]");
    }
};

TEST_F(WorkOwner, ALiveOrAnotherFoldersCompressionIsNotThisStarts) {
    {
        // held has to live to the end of the block: its destruction is what takes away the lock
        // file checked right after.
        auto held = compress::hold_work(part, original);
        ASSERT_TRUE(held) << held.error();
        EXPECT_EQ(testsupport::read_text(compress::work_lock_path(part)), fs::canonical(original).string());
        EXPECT_EQ(compress::claim_work(part, copy).kind, Kind::Elsewhere);
        EXPECT_FALSE(compress::hold_work(part, copy)) << "a second compression into the same work file";
    }
    EXPECT_FALSE(fs::exists(compress::work_lock_path(part))) << "an ended compression leaves no lock";

    // A dead owner's note stays: whose it is depends on its folder's journal.
    testsupport::write_text(compress::work_lock_path(part), fs::canonical(original).string());
    EXPECT_EQ(compress::claim_work(part, copy).kind, Kind::Elsewhere);
    EXPECT_TRUE(fs::exists(compress::work_lock_path(part)));
    {
        auto claim = compress::claim_work(part, original);
        EXPECT_EQ(claim.kind, Kind::Own);
        EXPECT_TRUE(claim.lock.has_value());
        // Even with the claim's lock held, copy is told Elsewhere rather than Live: the holder's
        // folder has a journal of its own.
        EXPECT_EQ(compress::claim_work(part, copy).kind, Kind::Elsewhere);
    }
    // Noted afresh, so the next answer does not hang on what the ended claim left of the file.
    // With the same note as before, the missing journal alone turns Elsewhere into Own.
    testsupport::write_text(compress::work_lock_path(part), fs::canonical(original).string());
    fs::remove(original / "compressing.json");
    EXPECT_EQ(compress::claim_work(part, copy).kind, Kind::Own) << "the owner's folder settled it or is gone";
    fs::remove_all(env.root() / "original");
    // Written without fs::canonical, which throws for a path that no longer exists.
    testsupport::write_text(compress::work_lock_path(part), original.string());
    EXPECT_EQ(compress::claim_work(part, copy).kind, Kind::Own);
}

TEST_F(WorkOwner, AHolderOfAnyFolderMakesTheWorkFileLive) {
    // copy has no journal, so Live has to come from the lock being held, and the holder's own
    // folder gets the same answer as the other one.
    auto held = compress::hold_work(part, copy);
    ASSERT_TRUE(held) << held.error();
    EXPECT_EQ(compress::claim_work(part, original).kind, Kind::Live);
    EXPECT_EQ(compress::claim_work(part, copy).kind, Kind::Live);
}

}  // namespace
