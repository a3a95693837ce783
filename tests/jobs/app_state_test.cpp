/*
 * Checks the in-memory job state directly, with no worker running: the order in which the bounded
 * cache evicts, which speaker vectors are kept, when the state counts as busy, and the claim on a
 * link. Each test builds its own object, so nothing carries over between them.
 */
#include "jobs/app_state.h"

#include <gtest/gtest.h>

namespace {
using jobs::Embedding;

TEST(RecentCache, EvictsTheEntryStoredLongestAgo) {
    jobs::RecentCache<int> cache;
    for (int i = 0; i < 32; ++i) cache.put("k" + std::to_string(i), i);
    cache.put("k0", 100);  // refreshed: now the newest
    cache.put("k5", 5);    // re-inserting never evicts
    EXPECT_EQ(cache.size(), 32u);
    cache.put("new1", 1);  // evicts k1, the oldest untouched entry
    cache.put("new2", 2);  // then k2
    EXPECT_EQ(cache.size(), 32u);
    EXPECT_FALSE(cache.get("k1"));
    EXPECT_FALSE(cache.get("k2"));
    EXPECT_EQ(cache.get("k0"), 100);
    EXPECT_EQ(cache.get("k5"), 5);
    EXPECT_TRUE(cache.get("k3"));
}

TEST(AppState, SpeakerCacheRules) {
    jobs::AppState app;
    // Two empty vectors leave nothing to look up, so the file gets no cache entry. One non-empty
    // vector, as in the next call, is enough to store it.
    app.cache_record_entry("file", {Embedding{}, Embedding{}});
    EXPECT_EQ(app.speaker_cache.size(), 0u);
    app.cache_record_entry("file", {Embedding{}, Embedding{1, 2}});
    EXPECT_EQ(app.cached_speaker("file", 1), (Embedding{1, 2}));
    // Two speakers were stored, so index 2 is one past the end and yields no value, just as an
    // unknown file does.
    EXPECT_FALSE(app.cached_speaker("file", 2));
    EXPECT_FALSE(app.cached_speaker("other", 0));
}

TEST(AppState, BusyWhileQueuedOrRunningUntilTheBodyReturns) {
    jobs::AppState app;
    EXPECT_FALSE(app.busy());
    app.queue.push_back({"/a.mp4", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_TRUE(app.busy());
    app.queue.clear();
    app.current_job = jobs::CurrentJob{"/a.mp4"};
    app.current_job->cancel->store(true);  // asked to cancel, still running
    EXPECT_TRUE(app.busy());
    app.current_job->finished->store(true);
    EXPECT_FALSE(app.busy());
}

TEST(AppState, ALinkCanBeFetchedOnceAtATime) {
    jobs::AppState app;
    const auto first = app.begin_link("yt:abc");
    ASSERT_TRUE(first);
    // The claim hands back a flag that starts out false.
    EXPECT_FALSE((*first)->load());
    EXPECT_EQ(app.begin_link("yt:abc").error(), "эта ссылка уже скачивается");
    app.end_link("yt:abc");
    EXPECT_TRUE(app.begin_link("yt:abc"));
}

}  // namespace
