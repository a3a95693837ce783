#pragma once
// A private home for one test: HOME, XDG_* and TMPDIR point into a fresh
// temporary folder, removed (and the old environment restored) afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

class TempEnv {
public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_dir() const;  // the program's data folder inside it

    // Sets (or, with nullopt, unsets) a variable until the end of the test.
    void set_env(const std::string& name, const std::optional<std::string>& value);

private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// A test fixture owning one TempEnv.
class TempEnvTest : public ::testing::Test {
protected:
    TempEnv env;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& content);
// Puts new bytes in place under the given time in one step (written aside,
// renamed over): a look of the history's own may come at any moment, and
// one between a write and a time set would rightly read the new bytes.
void replace_at(const std::filesystem::path& path, const std::string& content, std::filesystem::file_time_type when);

// Writes over every byte of `path` where it lies and sets its time back, as a
// tool that keeps size and time does: only the change time tells.
void rewrite_in_place_keeping_size_and_time(const std::filesystem::path& path);

// Sets the last change of `path` an hour back, as a folder left alone since
// looks; false when the time cannot be set.
bool age_an_hour(const std::filesystem::path& path);

}  // namespace testsupport
