/*
 * Checks that opening the main window raises an existing one and builds a missing one, and that
 * two callers cannot build it twice. The fake application records window actions and the
 * specification of each window built, while the reason passed by the caller shows up in the log. A
 * navigation value has an effect only on a window being built, since it travels in the script that
 * runs at its start.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <future>
#include <tuple>
#include <thread>

#include "shell/context.h"
#include "support/fake_app.h"
#include "support/log_lines.h"
#include "support/temp_env.h"

namespace {
using testsupport::log_entries;

class MainWindowTest : public testsupport::TempEnvTest {
protected:
    testsupport::FakeApp& app = testsupport::make_fake_app();
};

TEST_F(MainWindowTest, ExistingWindowIsShownRestoredAndFocused) {
    app.add_window("main");
    main_window::open(app, "второй запуск приложения", nlohmann::json{{"screen", "settings"}});
    EXPECT_EQ(app.actions(), (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    EXPECT_TRUE(app.built.empty()) << "the navigation value is dropped";
    EXPECT_EQ(log_entries(), std::vector<std::string>{"INFO окно поднято: второй запуск приложения"});
}

TEST_F(MainWindowTest, MissingWindowIsBuiltWithItsTableAndNavigation) {
    main_window::open(app, "пункт «Открыть» в трее", nlohmann::json{{"screen", "settings"}, {"page", "rec"}});
    ASSERT_EQ(app.built.size(), 1u);
    const auto& s = app.built[0];
    EXPECT_EQ(s.label, "main");
    EXPECT_EQ(s.url, "index.html");
    EXPECT_EQ(s.title, "Velmora");
    EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(1360, 900));
    EXPECT_EQ(std::make_pair(s.min_width, s.min_height), std::make_pair(680, 700));
    EXPECT_FALSE(s.decorations) << "the page draws its own title bar, also on a window built again";
    EXPECT_TRUE(s.center);
    EXPECT_TRUE(s.resizable);
    // The keys come out sorted, "page" before "screen", whatever order the caller wrote them in,
    // because the JSON library orders object keys by name.
    EXPECT_EQ(s.init_script, "window.__VL_NAV = {\"page\":\"rec\",\"screen\":\"settings\"};");
    // Unlike an existing window, a newly built one gets no separate "show" action.
    EXPECT_EQ(app.actions(), (std::vector<std::string>{"unminimize main", "focus main"}));

    EXPECT_FALSE(main_window::window_for(std::nullopt).init_script);
}

// The window built again after a close (tray, second launch) is the one declared for the first build.
TEST_F(MainWindowTest, RebuiltWindowIsTheDeclaredOne) {
    const auto context = shell::generate_context();
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& declared = context.windows[0];
    const auto rebuilt = main_window::window_for(std::nullopt);
    // The comparison covers the fields listed here; one added to the specification later goes
    // unchecked until it is added to this list too.
    const auto fields = [](const lib::WindowSpec& w) {
        return std::make_tuple(w.label, w.url, w.title, w.width, w.height, w.min_width, w.min_height, w.center,
                               w.decorations, w.resizable, w.init_script, w.site_cookie_file);
    };
    EXPECT_EQ(fields(rebuilt), fields(declared));
}

TEST_F(MainWindowTest, BuildErrorIsOnlyLogged) {
    app.build_error = "WebKit не запустился";
    main_window::open(app, "второй запуск приложения", std::nullopt);
    EXPECT_EQ(log_entries().back(), "ERROR окно не открылось: WebKit не запустился");
    // The failed build must not leave the window marked as being built, or this second call would
    // take it for work in progress and build nothing.
    app.build_error.clear();
    main_window::open(app, "второй запуск приложения", std::nullopt);
    EXPECT_TRUE(app.has_window("main")) << "the next call tries again";
}

TEST_F(MainWindowTest, TwoCallersAtOnceBuildOneWindow) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> building;
    // Runs inside the build: it reports that the build has begun, then holds it open until
    // released. The promise can be set once, so a second build would throw here as well as break
    // the count below.
    app.before_build = [&, released] {
        building.set_value();
        released.wait();
    };
    std::thread first([&] { main_window::open(app, "первый", std::nullopt); });
    // Without this wait the calls below could come before the first thread has started its build,
    // and one of them would become the builder.
    building.get_future().wait();
    // Both calls run on the thread that later releases the build, so they have to return while it
    // is still held; if they waited for it, the test would hang.
    main_window::open(app, "второй", std::nullopt);
    main_window::open(app, "третий", std::nullopt);
    release.set_value();
    first.join();
    EXPECT_EQ(app.built.size(), 1u);
    // The two late callers each log that a build is under way.
    EXPECT_EQ(testsupport::log_entries_starting("INFO окно уже строится").size(), 2u);
}

}  // namespace
