/*
 * Seals short texts with platform::protect_data and opens them again with unprotect_data, using
 * the key file that paths::protect_key_file names. A sealed value opens only with the same purpose
 * and the same key, and the tests change one of these, or the sealed bytes, at a time. The last
 * test swaps the key file itself for one with wider permissions, a link and a FIFO.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "platform/protect.h"
#include "storage/paths.h"
#include "support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_text;

// No session bus here: the key lives in the key file.
class Protect : public testsupport::TempEnvTest {
protected:
    void SetUp() override { env.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt); }
};

TEST_F(Protect, SealsUnderAKeyFileOnlyTheUserCanRead) {
    const std::string secret = "secret_Уникальный-токен-42";
    const auto sealed = platform::protect_data(secret, "purpose/one", paths::protect_key_file());
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->find(secret), std::string::npos);

    const auto key_file = paths::protect_key_file();
    EXPECT_EQ(key_file, env.data_dir() / ".key");
    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    // The mask keeps the nine permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(read_text(key_file).find(secret), std::string::npos);

    const auto opened = platform::unprotect_data(*sealed, "purpose/one", paths::protect_key_file());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, secret);
    // A second value reuses the same key; the empty text seals too.
    const auto empty = platform::protect_data("", "purpose/one", paths::protect_key_file());
    ASSERT_TRUE(empty);
    EXPECT_EQ(platform::unprotect_data(*empty, "purpose/one", paths::protect_key_file()).value(), "");
    EXPECT_EQ(fs::directory_iterator(env.data_dir()) == fs::directory_iterator(), false);
}

TEST_F(Protect, RefusesAnotherPurposeAChangedByteAndAnotherKey) {
    const auto sealed = platform::protect_data("token", "purpose/one", paths::protect_key_file());
    ASSERT_TRUE(sealed);
    EXPECT_FALSE(platform::unprotect_data(*sealed, "purpose/two", paths::protect_key_file()));

    // One bit is flipped in the first, the sixth and the last byte, each time in a new copy, so
    // every refusal comes from a single change.
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, sealed->size() - 1}) {
        std::string changed = *sealed;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_FALSE(platform::unprotect_data(changed, "purpose/one", paths::protect_key_file())) << at;
    }
    EXPECT_FALSE(platform::unprotect_data(sealed->substr(0, 10), "purpose/one", paths::protect_key_file()));

    // Another user's key (a fresh key file) does not open it.
    fs::remove(paths::protect_key_file());
    // No key file exists at this point. The next call seals something and so makes a new key, and
    // the last check then tries the old value against that one.
    EXPECT_FALSE(platform::unprotect_data(*sealed, "purpose/one", paths::protect_key_file()));
    ASSERT_TRUE(platform::protect_data("x", "p", paths::protect_key_file()));
    EXPECT_FALSE(platform::unprotect_data(*sealed, "purpose/one", paths::protect_key_file()));
}

TEST_F(Protect, AKeyFileOthersCouldReadIsClosedAndALinkIsNotFollowed) {
    // Sealing once creates the key file, so that there is one whose permissions can be widened.
    ASSERT_TRUE(platform::protect_data("x", "p", paths::protect_key_file()));
    const auto key_file = paths::protect_key_file();
    fs::permissions(key_file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const auto sealed = platform::protect_data("y", "p", paths::protect_key_file());
    ASSERT_TRUE(sealed);
    struct stat st {};
    ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A key file replaced by a link to another file is refused, not read through.
    const auto elsewhere = env.root() / "planted";
    // The copy holds the very key that sealed the value, so reading through the link would open
    // it; a refusal can only come from the link.
    fs::copy_file(key_file, elsewhere);
    fs::remove(key_file);
    fs::create_symlink(elsewhere, key_file);
    EXPECT_FALSE(platform::unprotect_data(*sealed, "p", paths::protect_key_file()));
    EXPECT_FALSE(platform::protect_data("z", "p", paths::protect_key_file()));

    // A FIFO in its place is refused at once, never waited on.
    fs::remove(key_file);
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
    ASSERT_EQ(::mkfifo(key_file.c_str(), 0600), 0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::unprotect_data(*sealed, "p", paths::protect_key_file()));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
    // The refusal also leaves the FIFO where it is, with no new key file put in its place.
    EXPECT_EQ(fs::symlink_status(key_file).type(), fs::file_type::fifo);
}

}  // namespace
