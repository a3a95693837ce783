/*
 * Checks the sidecar kept beside a model file: its path, its text of a stamp line and a digest
 * line, and the error for a missing file. The tests set exact modification times, because the
 * stamp is the file size and that time in nanoseconds.
 */
#include "models/sidecar.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace {
namespace fs = std::filesystem;
using testsupport::read_text;
using testsupport::write_text;

class Sidecar : public testsupport::TempEnvTest {
protected:
    // Sets the file's modification time to seconds + nanoseconds since 1970.
    static void set_mtime(const fs::path& p, std::int64_t sec, long nsec) {
        // The first entry is the access time and the second the modification time.
        const timespec times[2] = {{sec, nsec}, {sec, nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
};

TEST(SidecarPath, NameBesideTheFile) {
    EXPECT_EQ(models::sha256_sidecar_path("/m/asr/x/vocab.txt"), fs::path("/m/asr/x/vocab.txt.sha256"));
    EXPECT_EQ(models::sha256_sidecar_path("/m/onnx/model.int8.onnx"), fs::path("/m/onnx/model.int8.onnx.sha256"));
    // The suffix is appended to the path text, so a trailing slash yields a file named .sha256
    // inside the folder.
    EXPECT_EQ(models::sha256_sidecar_path("/m/asr/"), fs::path("/m/asr/.sha256"));
}

TEST_F(Sidecar, HoldsStampAndLowerCaseDigest) {
    const fs::path file = env.root() / "m" / "encoder.onnx";
    write_text(file, std::string(1234, 'x'));
    set_mtime(file, 1'700'000'000, 123'456'789);
    const std::string digest(64, 'A');
    ASSERT_TRUE(models::write_sha256_sidecar(file, digest).ok());
    // The stamp joins 1234 bytes with 1'700'000'000 s * 10^9 + 123'456'789 ns; the digest is
    // stored in lower case.
    EXPECT_EQ(read_text(models::sha256_sidecar_path(file)), "1234:1700000000123456789\n" + std::string(64, 'a') + "\n");

    // Rewritten in place, not appended.
    set_mtime(file, 1'700'000'001, 0);
    ASSERT_TRUE(models::write_sha256_sidecar(file, std::string(64, 'b')).ok());
    EXPECT_EQ(read_text(models::sha256_sidecar_path(file)), "1234:1700000001000000000\n" + std::string(64, 'b') + "\n");
}

TEST_F(Sidecar, TimeBefore1970CountsAsZero) {
    const fs::path file = env.root() / "old.bin";
    write_text(file, "");
    // One day before 1970; the negative time becomes 0, and the empty file gives size 0.
    set_mtime(file, -86400, 5);
    const auto stamp = models::sidecar_stamp(file);
    ASSERT_TRUE(stamp.ok());
    EXPECT_EQ(*stamp, "0:0");
}

TEST_F(Sidecar, MissingFileGivesTheErrorAndNoSidecar) {
    const fs::path file = env.root() / "gone.onnx";
    const auto result = models::write_sha256_sidecar(file, std::string(64, 'a'));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(models::sha256_sidecar_path(file)));
}

}  // namespace
