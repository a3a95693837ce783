/*
 * Checks that emitted events reach the installed sink with their label, name and payload, and that
 * a sink may itself emit.
 */
#include "events/events.h"

#include <gtest/gtest.h>

#include "support/event_recorder.h"

namespace {

TEST(Events, BroadcastAndTargetedEventsReachTheSink) {
    testsupport::EventRecorder recorder;
    events::emit("job:queued", {{"key", "/a.mp4"}});
    events::emit_to("main", "ui:close-requested", {{"requestId", 1}});
    const auto all = recorder.all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].label, "");
    EXPECT_EQ(all[0].name, "job:queued");
    EXPECT_EQ(all[1].label, "main");
    EXPECT_EQ(all[1].payload["requestId"], 1);
}

TEST(Events, ASinkMayEmitAgainWithoutDeadlock) {
    testsupport::EventRecorder recorder;
    // set_sink hands back the sink it replaces, here the recorder's. The nested "second" comes
    // back into this lambda and is ignored, so there is no endless recursion. A plain mutex held
    // during the sink call would hang here.
    auto inner = events::set_sink([&](const std::string&, const std::string& name, const nlohmann::json&) {
        if (name == "first") events::emit("second", nullptr);
    });
    events::emit("first", nullptr);
    events::set_sink(inner);
    events::emit("third", nullptr);
    EXPECT_EQ(recorder.payloads("third").size(), 1u);
}

}  // namespace
