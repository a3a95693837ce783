#include <gtest/gtest.h>

#include "models/components.h"
#include "models/download_job.h"
#include "models/models_fixture.h"
#include "support/app_states.h"
#include "support/fake_app.h"

namespace {

using testsupport::FakeApp;

class DownloadAll : public modeltest::HubTest {
protected:
    void SetUp() override {
        modeltest::HubTest::SetUp();
        testsupport::reset_app_states();
    }
    std::atomic<bool>& busy() { return models::components_gate().busy; }
    FakeApp app;
};

TEST_F(DownloadAll, RefusedWhileAnotherDownloadHoldsTheFlag) {
    busy() = true;
    const auto refused = models::start_components_download();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "другая модель уже скачивается");
    EXPECT_TRUE(busy());
    EXPECT_TRUE(done_events().empty());
    busy() = false;
}

TEST_F(DownloadAll, FetchesWhatIsMissingAndAlwaysReleasesTheFlag) {
    // Nothing on disk and nothing on the hub: every component fails, and the
    // outcome reaches the pages only as "models:done".
    ASSERT_TRUE(models::start_components_download());
    ASSERT_TRUE(FakeApp::wait_until([&] { return !busy(); }));
    const auto done = done_events();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], false);
    EXPECT_FALSE(requested().empty());

    // Once the flag is free a new download is accepted.
    ASSERT_TRUE(models::start_components_download());
    ASSERT_TRUE(FakeApp::wait_until([&] { return !busy() && done_events().size() == 2; }));
}

}  // namespace
