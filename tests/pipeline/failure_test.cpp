/*
 * Checks how job errors are told apart and worded. Cancellation is known by its kind, even when
 * another error has the same text, and that kind survives the way through a Result; the ready-made
 * messages are compared word for word.
 */
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "jobs/job_errors.h"
#include "pipeline/failure.h"

namespace {

pipeline::Result<int> fails_with(pipeline::Error e) { return lib::fail(std::move(e)); }

TEST(JobFailure, CancellationIsToldApartByTypeNotText) {
    const auto c = pipeline::cancelled();
    EXPECT_EQ(c.text(), "задача отменена");
    // Bytes, not letters: 14 Cyrillic letters of two bytes and one space.
    EXPECT_EQ(c.text().size(), 29u);
    EXPECT_EQ(c.debug(), "Cancelled");
    EXPECT_TRUE(pipeline::is_cancelled(c));

    const pipeline::Error lookalike("задача отменена");
    EXPECT_FALSE(pipeline::is_cancelled(lookalike));
    EXPECT_EQ(lookalike.debug(), "задача отменена");
}

TEST(JobFailure, TravelsThroughResults) {
    EXPECT_TRUE(pipeline::is_cancelled(fails_with(pipeline::cancelled()).error()));
    const pipeline::Result<int> plain = lib::fail(std::string("ffmpeg упал"));
    EXPECT_FALSE(pipeline::is_cancelled(plain.error()));
    EXPECT_EQ(plain.error().text(), "ffmpeg упал");
}

TEST(JobFailure, ReadyMadeTexts) {
    EXPECT_EQ(jobs::job_crash_error(std::make_exception_ptr(42)).text(),
              "внутренняя ошибка обработки — задача остановлена (подробности в журнале)");
    EXPECT_EQ(jobs::busy_error().text(), "сейчас идёт другая обработка — попробуйте, когда она закончится");

    // Linux lets no one create folders in /proc, so this gives a real system error even when the
    // tests run as root.
    std::error_code ec;
    std::filesystem::create_directories("/proc/velmora-no-such/x", ec);
    ASSERT_TRUE(ec);
    EXPECT_EQ(jobs::result_folder_error(ec).text(), "не удалось открыть папку результата: папки нет");
}

}  // namespace
