// Quick versions of the reliability runs in scripts/sync-reliability.
#include <gtest/gtest.h>

#include "sync_load.h"

using namespace tellwise;
using namespace tellwise::test;

TEST(SyncReliability, ConcurrentPushesStoreEveryNoteExactlyOnce) {
    LoopbackServer srv;
    // 16 clients with 100 notes each make 1600 notes, sent as four batches of 25 per client.
    const auto r = run_concurrent_pushes(srv, 16, 100, 25);
    EXPECT_EQ(r.failed_requests, 0) << r.first_failure;
    EXPECT_EQ(r.merged_reported, r.notes_sent);
    EXPECT_EQ(r.stored, r.notes_sent);
    EXPECT_EQ(r.fetched, r.notes_sent);
    EXPECT_EQ(r.fetched_distinct, r.notes_sent);
    EXPECT_EQ(r.callback_notes, r.notes_sent);
    // One device row per client is expected, however many batches each one pushed.
    EXPECT_EQ(srv.db->get_device_count(), 16);
}

TEST(SyncReliability, ServerSurvivesAThousandMalformedRequests) {
    LoopbackServer srv;
    srv.db->upsert_transcription(make_note("kept", 1));
    const auto r = send_malformed(srv.port(), malformed_requests(1000, 12345));
    EXPECT_EQ(r.sent, 1000);
    EXPECT_EQ(r.wrong_status, 0) << (r.wrong_samples.empty() ? "" : r.wrong_samples[0]);
    // No server faults; 505 is the protocol's own answer to "HTTP/9.9".
    for (const auto& [status, count] : r.statuses) {
        if (status == 505) continue;
        EXPECT_LT(status, 500) << count << " replies of " << status;
    }
    std::string why;
    EXPECT_TRUE(still_answers_correctly(srv, why)) << why;
    EXPECT_TRUE(srv.db->get_transcription_by_uuid("kept"));  // nothing saved was lost
}
