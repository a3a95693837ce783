/*
 * Checks how a caught exception becomes one log entry plus a description handed back to the
 * catcher. A Panic brings its own location, which wins over the site given to report_exception;
 * other exceptions are logged at that site. The entry lands in app.log under the data directory of
 * the current TempEnv, and log_without_stamps reads it back so that whole entries can be compared.
 * The thread test reaches the same kind of entry through an exception that escapes a spawned
 * function.
 */
#include <gtest/gtest.h>

#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

#include "lib/panic.h"
#include "lib/threads.h"
#include "support/temp_env.h"

namespace {

using testsupport::TempEnvTest;

TEST(PanicText, LocationThenMessageOnTheNextLine) {
    const std::string message = "index out of range";
    const std::string empty;
    const std::string two_lines = "first\nsecond";
    struct Case {
        const std::string* message;
        const char* expected;
    };
    const Case cases[] = {
            {&message, "panicked at src/x.cpp:3:7:\nindex out of range"},
            {nullptr, "panicked at src/x.cpp:3:7"},
            {&empty, "panicked at src/x.cpp:3:7:\n"},
            {&two_lines, "panicked at src/x.cpp:3:7:\nfirst\nsecond"},
    };
    for (const auto& c : cases) EXPECT_EQ(lib::panic_text("src/x.cpp:3:7", c.message), c.expected);
}

// The log's entries after their time stamps ("YYYY-MM-DD HH:MM:SSZ ").
std::string log_without_stamps(const testsupport::TempEnv& env) {
    const std::string log = testsupport::read_text(env.data_dir() / "logs" / "app.log");
    std::string out;
    std::size_t line_start = 0;
    while (line_start < log.size()) {
        std::size_t end = log.find('\n', line_start);
        // A last line without a newline runs to the end of the log; it still gains one in the
        // result, and line_start then passes the size, which ends the loop.
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(line_start, end - line_start);
        // Continuation lines of a multi-line entry carry no stamp.
        if (line.size() > 21 && line[20] == ' ' && line[19] == 'Z' && line[4] == '-') line.erase(0, 21);
        out += line + "\n";
        line_start = end + 1;
    }
    return out;
}

// Not derived from std::exception, so there is no what() to read: the entry stops after the
// location, without a colon, and the description is a fixed text.
struct NotAnException {};

class ReportException : public TempEnvTest {};

TEST_F(ReportException, LogsPanicLineForEachKindOfException) {
    const std::source_location site = std::source_location::current();
    const std::string at_site = lib::describe_location(site);
    std::source_location raised_at;
    struct Case {
        const char* label;
        std::function<void()> thrower;
        // A function, not a string, because raised_at is filled in when the first thrower runs;
        // text built with the table would hold the default location.
        std::function<std::string()> expected_line;
        const char* description;
    };
    const Case cases[] = {
            {"panic reports where it was raised",
             [&] {
                 raised_at = std::source_location::current();
                 throw lib::Panic("bad state", raised_at);
             },
             [&] { return "[PANIC] panicked at " + lib::describe_location(raised_at) + ":\nbad state\n"; },
             "bad state"},
            {"standard exception reports the catch site", [] { throw std::runtime_error("disk gone"); },
             [&] { return "[PANIC] panicked at " + at_site + ":\ndisk gone\n"; }, "disk gone"},
            {"foreign exception has no message", [] { throw NotAnException{}; },
             [&] { return "[PANIC] panicked at " + at_site + "\n"; }, "неизвестная ошибка"},
    };
    for (const auto& c : cases) {
        testsupport::TempEnv own;  // a fresh log per case
        std::string description;
        try {
            c.thrower();
        } catch (...) {
            description = lib::report_exception(std::current_exception(), site);
        }
        EXPECT_EQ(description, c.description) << c.label;
        EXPECT_EQ(log_without_stamps(own), c.expected_line()) << c.label;
    }
}

TEST_F(ReportException, PanicHelperRecordsItsCaller) {
    std::string description;
    // Must stay exactly two lines above the lib::panic call, since the expected line number is
    // before.line() + 2. The column is left out of the comparison.
    const std::source_location before = std::source_location::current();
    try {
        lib::panic("unreachable branch");
    } catch (...) {
        description = lib::report_exception(std::current_exception());
    }
    EXPECT_EQ(description, "unreachable branch");
    const std::string expected_prefix =
            "[PANIC] panicked at " + std::string(before.file_name()) + ":" + std::to_string(before.line() + 2) + ":";
    const std::string log = log_without_stamps(env);
    EXPECT_TRUE(log.starts_with(expected_prefix)) << log;
    EXPECT_TRUE(log.ends_with(":\nunreachable branch\n")) << log;
}

class ThreadPanic : public TempEnvTest {};

TEST_F(ThreadPanic, EscapingExceptionIsLoggedAndOnlyEndsThatThread) {
    // An exception leaving a plain std::thread function would call std::terminate, so getting past
    // this join already shows that it was caught. Joining also ensures the thread has ended before
    // the log is read.
    lib::spawn_thread("vl-test", [] { lib::panic("worker broke"); }).join();
    bool later_ran = false;
    lib::spawn_thread("vl-test", [&] { later_ran = true; }).join();

    EXPECT_TRUE(later_ran);
    const std::string log = log_without_stamps(env);
    EXPECT_TRUE(log.starts_with("[PANIC] panicked at ")) << log;
    EXPECT_TRUE(log.ends_with(":\nworker broke\n")) << log;
}

}  // namespace
