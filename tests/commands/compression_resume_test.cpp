/*
 * Checks that taking up interrupted compressions again merges two lists of entries into the
 * journal on disk, keeping what is already there.
 */
#include "commands/compression_resume.h"

#include <gtest/gtest.h>

#include "logs/log.h"
#include "support/temp_env.h"

namespace {

using testsupport::read_text;
using testsupport::TempEnvTest;

class CompressionResume : public TempEnvTest {};

TEST_F(CompressionResume, KeepsEveryEntryInJournalWithoutDuplicates) {
    const auto path = compress::journal_path();
    // Written meanwhile by a compression started after the take-over.
    const compress::Entry running{"/v/new.mp4", "/v/new_compressed.part.mp4", 1080};
    compress::journal_write(path, {running});

    const compress::Entry a{"/v/a.mkv", "/v/a_compressed.part.mp4", 720};
    const compress::Entry b{"/v/b.mov", "/v/b_compressed.part.mp4", 480};
    // The same source file as running, spelled with a double slash and carrying 720 instead of
    // 1080.
    const compress::Entry running_again{"/v//new.mp4", "/v/new_compressed.part.mp4", 720};
    commands::compression_resume({a, running_again}, {b, a});

    // The entry already in the journal stays first and keeps its 1080; the second a is dropped.
    const std::vector<compress::Entry> expected = {running, a, b};
    EXPECT_EQ(compress::journal_read(path), expected);
    const std::string log = read_text(logs::log_path());
    // The log counts the lists as passed, two each, before duplicates are removed.
    EXPECT_NE(log.find("[INFO] сжатия к продолжению: 2 из журнала, 2 найдено"), std::string::npos) << log;
}

}  // namespace
