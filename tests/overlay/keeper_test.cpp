// The top-most keeper: its order, when it forgets a window, and its passes on
// a fake window shell.
#include "overlay/keeper.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_app.h"
#include "support/temp_env.h"

namespace {

using overlay::KeeperEntry;
using overlay::KeeperStatus;

std::vector<std::string> labels(const std::vector<KeeperEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.label);
    return out;
}

TEST(KeeperRegistry, CampreviewThenCallThenTheRestNewestLast) {
    std::vector<KeeperEntry> list;
    overlay::enroll(list, "capture", 1);
    overlay::enroll(list, "call", 2);
    overlay::enroll(list, "campreview", 3);
    overlay::enroll(list, "rec", 4);
    EXPECT_EQ(labels(list), (std::vector<std::string>{"campreview", "call", "capture", "rec"}));
    overlay::enroll(list, "capture", 5);
    overlay::enroll(list, "call", 6);
    EXPECT_EQ(labels(list), (std::vector<std::string>{"campreview", "call", "rec", "capture"}));
    EXPECT_EQ(list[1].number, 6u);
}

TEST(KeeperRegistry, WhenAWindowIsForgotten) {
    std::vector<KeeperEntry> list;
    overlay::enroll(list, "never-shown", 1);
    overlay::enroll(list, "seen", 2);
    overlay::enroll(list, "closed", 3);
    overlay::apply_reports(list, {{"seen", 2, KeeperStatus::Raised}, {"closed", 3, KeeperStatus::Gone}});
    EXPECT_EQ(labels(list), (std::vector<std::string>{"never-shown", "seen"}));
    for (int pass = 1; pass <= 12; ++pass) overlay::apply_reports(list, {{"never-shown", 1, KeeperStatus::Hidden}});
    EXPECT_EQ(labels(list), (std::vector<std::string>{"never-shown", "seen"}));
    overlay::apply_reports(list, {{"never-shown", 1, KeeperStatus::Hidden}});  // the 13th
    EXPECT_EQ(labels(list), std::vector<std::string>{"seen"});
    overlay::apply_reports(list, {{"seen", 2, KeeperStatus::Hidden}});  // seen once: the first miss
    EXPECT_TRUE(list.empty());
}

TEST(KeeperRegistry, AReportForAnOlderRegistrationChangesNothing) {
    std::vector<KeeperEntry> list;
    overlay::enroll(list, "call", 1);
    overlay::enroll(list, "call", 2);
    overlay::apply_reports(list, {{"call", 1, KeeperStatus::Gone}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].number, 2u);
}

class Keeper : public testsupport::TempEnvTest {
protected:
    void SetUp() override { lib::set_app(&app); }
    void TearDown() override {
        for (const auto& label : {"capture", "call", "campreview"}) (void)app.destroy_window(label);
        testsupport::FakeApp::wait_until([] { return overlay::kept_windows().empty(); });
        lib::set_app(nullptr);
    }
    std::vector<std::string> raises() {
        std::vector<std::string> out;
        for (const auto& a : app.actions())
            if (a.starts_with("raise ")) out.push_back(a.substr(6));
        return out;
    }
    testsupport::FakeApp& app = testsupport::make_fake_app();
};

TEST_F(Keeper, APassRaisesTheShownWindowsCaptureLast) {
    for (const auto& label : {"capture", "call", "campreview"}) {
        app.add_window(label);
        app.show_window(label);
    }
    const auto before = raises().size();
    overlay::keep_on_top(app, "capture");
    overlay::keep_on_top(app, "call");
    overlay::keep_on_top(app, "campreview");
    // Each registration runs one pass at once.
    auto got = raises();
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(got, (std::vector<std::string>{"capture", "call", "capture", "campreview", "call", "capture"}));
    EXPECT_EQ(labels(overlay::kept_windows()), (std::vector<std::string>{"campreview", "call", "capture"}));

    // Hidden after it was seen: forgotten at the next pass; closed: at once.
    ASSERT_TRUE(testsupport::FakeApp::wait_until([] {
        const auto kept = overlay::kept_windows();
        return std::all_of(kept.begin(), kept.end(), [](const KeeperEntry& e) { return e.seen; });
    }));
    app.hide_window("call");
    (void)app.destroy_window("campreview");
    EXPECT_TRUE(testsupport::FakeApp::wait_until(
            [] { return labels(overlay::kept_windows()) == std::vector<std::string>{"capture"}; }));
}

}  // namespace
