/*
 * Checks program file names against display names: fixed names for known programs, otherwise
 * trailing .exe endings dropped, the first letter raised and the rest lowered beyond ASCII too,
 * and a fallback when nothing remains.
 */
#include "apps/display_name.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayName, KnownProgramsFileNamesAndTheFallback) {
    const std::pair<const char*, const char*> cases[] = {
            {"Zoom.EXE", "Zoom"},
            {"talk.exe", "Контур.Толк"},
            {"MyApp.exe", "Myapp"},
            {"tool.exe.exe", "Tool"},
            {"my.exe.tool", "My.exe.tool"},
            {".exe", "Приложение"},
            {"", "Приложение"},
            {"ÄRGER.EXE", "Ärger"},
            {"ßuper", "SSuper"},  // the full mapping may give several characters
            {"ПРОГРАММА.exe", "Программа"},
    };
    for (const auto& [exe, name] : cases) EXPECT_EQ(apps::display_name(exe), name) << exe;
}

}  // namespace
