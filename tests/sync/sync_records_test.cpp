/*
 * Pins down the JSON form of the sync records: field names, defaults, exact round trips and the
 * errors for malformed input. Most tests build or parse a record in memory and compare it whole,
 * so a field that is lost or altered breaks the equality. The parameterised tests feed raw text to
 * SyncPayload::parse and expect a SyncRecordError that names the offending part. Newly created
 * notes and UUIDs are checked as well, because their titles, times and identifiers go into the
 * same records.
 */
#include <gtest/gtest.h>

#include <set>

#include "sync/ping_response.h"
#include "sync/record_fields.h"
#include "sync/sync_payload.h"
#include "support/test_support.h"

using namespace tellwise;
using nlohmann::json;

// No field is mandatory: from_json fills whatever is absent from the default-constructed record,
// so a sender may leave fields out.
TEST(SyncRecords, EmptyObjectGivesDefaults) {
    const auto t = SyncTranscription::from_json(json::object());
    EXPECT_EQ(t, SyncTranscription{});
    EXPECT_EQ(t.text_align, "Start");
    EXPECT_EQ(t.created_at, 0);
    EXPECT_FALSE(t.starred);
    EXPECT_FALSE(t.has_audio);
}

TEST(SyncRecords, PayloadWithoutDeviceInfoHasDefaultDevice) {
    const auto p = SyncPayload::from_json(json{{"transcriptions", json::array()}});
    EXPECT_EQ(p.device_info, DeviceInfo{});
    EXPECT_TRUE(p.transcriptions.empty());
    EXPECT_EQ(p.since, 0);
    EXPECT_FALSE(p.include_deleted);
}

TEST(SyncRecords, ToJsonHasExactlyTheSharedFieldNames) {
    const auto j = SyncTranscription{}.to_json();
    // nlohmann::json keeps object keys sorted, so the expected list is alphabetical whatever order
    // to_json() writes them in.
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"content", "created_at", "device_id", "formatting", "has_audio",
                                              "recording_path", "starred", "text_align", "title", "updated_at",
                                              "uuid"}));
    const auto p = SyncPayload{}.to_json();
    // The count together with the four names rules out an extra field as well as a missing one.
    EXPECT_EQ(p.size(), 4u);
    EXPECT_TRUE(p.contains("device_info") && p.contains("transcriptions") && p.contains("since") &&
                p.contains("include_deleted"));
    EXPECT_EQ(DeviceInfo{}.to_json().size(), 5u);
    PingResponse ping;
    ping.device = "MYPC";
    EXPECT_EQ(ping.to_json(), (json{{"status", "online"}, {"platform", "windows"}, {"device", "MYPC"},
                                    {"version", "1.2.1"}, {"mode", "server"}}));
}

TEST(SyncRecords, RoundTripGivesAnEqualRecord) {
    SyncPayload p;
    p.device_info = {"dev", "Pixel 8 ✓", "android", 1'700'000'000'123, "10.0.0.2"};
    SyncTranscription t;
    t.uuid = "0b7a1d3e-0000-4000-8000-000000000001";
    t.title = "Grüße";
    t.content = "line one\nline \"two\" \u00e9\U0001F600";
    t.starred = true;
    t.formatting = R"([{"bold":[0,4]}])";
    t.text_align = "Center";
    t.recording_path = "/storage/emulated/0/rec.wav";
    t.created_at = 1;
    // This is 2^53 + 1. Passing through a double would give 9007199254740992 and break the final
    // comparison.
    t.updated_at = 9'007'199'254'740'993;  // beyond a double's exact range
    t.device_id = "dev";
    t.has_audio = true;
    // The second, default record checks that empty strings and zero times survive the trip too.
    p.transcriptions = {t, SyncTranscription{}};
    p.since = 42;
    p.include_deleted = true;
    // Goes through text, not just a json object, so quoting, line breaks and non-ASCII characters
    // are tested as well.
    EXPECT_EQ(SyncPayload::parse(p.to_json().dump()), p);
}

TEST(SyncRecords, NewTranscriptionTakesTitleFromContent) {
    const std::string content(80, 'x');
    const auto t = SyncTranscription::create(content, "dev");
    // With no title given, the first 50 characters of the 80 are used; a title passed by the
    // caller wins, as the last check shows.
    EXPECT_EQ(t.title, std::string(50, 'x'));
    EXPECT_EQ(t.content, content);
    EXPECT_EQ(t.device_id, "dev");
    EXPECT_EQ(t.created_at, t.updated_at);
    // The bound is in milliseconds; a clock value in seconds, about 1.7 thousand million, would
    // fail it.
    EXPECT_GT(t.created_at, 1'600'000'000'000);
    EXPECT_EQ(t.text_align, "Start");
    EXPECT_FALSE(t.starred || t.has_audio);
    EXPECT_EQ(SyncTranscription::create(content, "dev", "My title").title, "My title");
}

TEST(SyncRecords, TitleFromContentNeverCutsACharacter) {
    std::string content;
    for (int i = 0; i < 60; ++i) content += "ä";  // two bytes each
    const auto t = SyncTranscription::create(content, "dev");
    // The limit counts characters, not bytes: 50 of the 60 two-byte letters make 100 bytes.
    EXPECT_EQ(t.title.size(), 100u);
    // dump() throws on invalid UTF-8, so a title ending in half a character would be caught here.
    EXPECT_NO_THROW((void)json(t.title).dump());  // valid UTF-8
}

TEST(SyncRecords, NewUuidsAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string u = new_uuid4();
        ASSERT_EQ(u.size(), 36u);
        // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version; index 19
        // opens the fourth and holds the variant, which must be 8, 9, a or b.
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
        EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// A null must not reach the typed readers as a wrong type: text_align still comes out as "Start"
// and created_at as 0.
TEST(SyncRecords, NullFieldsCountAsMissing) {
    const auto t = SyncTranscription::from_json(json{{"title", nullptr}, {"text_align", nullptr}, {"created_at", nullptr}});
    EXPECT_EQ(t, SyncTranscription{});
}

namespace {

struct BadRecord {
    std::string name;
    std::string text;
    std::string culprit;  // the error names it
};
TELLWISE_PRINT_ROW_BY_NAME(BadRecord)

class SyncRecordsRefuse : public ::testing::TestWithParam<BadRecord> {};

// An exception of another type is not caught here and fails the test, so parser errors have to
// arrive as SyncRecordError too.
TEST_P(SyncRecordsRefuse, WithAnErrorNamingTheCulprit) {
    try {
        SyncPayload::parse(GetParam().text);
        FAIL() << "parsed";
    } catch (const SyncRecordError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().culprit), std::string::npos) << e.what();
    }
}

// The first rows fail in the JSON parser or at the top level, the later ones on a field's type.
// Nothing is coerced: 1 is not true, "1700000000000" is not a time, and 1.5 is not cut to 1. 1e400
// exceeds a double, and 18446744073709551615 fits an unsigned 64-bit integer but not the signed
// one used for times.
INSTANTIATE_TEST_SUITE_P(
    Payloads, SyncRecordsRefuse,
    ::testing::Values(
        BadRecord{"NotJson", "{\"transcriptions\": [", "invalid JSON"},
        BadRecord{"Empty", "", "invalid JSON"},
        BadRecord{"TopLevelArray", "[]", "payload must be a JSON object"},
        BadRecord{"TopLevelString", "\"hi\"", "payload must be a JSON object"},
        BadRecord{"InvalidUtf8", "{\"device_info\":{\"device_name\":\"\xff\xfe\"}}", "invalid JSON"},
        BadRecord{"NumberOverflow", "{\"since\": 1e400}", "invalid JSON"},
        BadRecord{"NumberForString", R"({"transcriptions":[{"uuid":5}]})", "'uuid'"},
        BadRecord{"StringForBool", R"({"transcriptions":[{"starred":"yes"}]})", "'starred'"},
        BadRecord{"IntForBool", R"({"transcriptions":[{"has_audio":1}]})", "'has_audio'"},
        BadRecord{"StringForTime", R"({"transcriptions":[{"updated_at":"1700000000000"}]})", "'updated_at'"},
        BadRecord{"FractionForTime", R"({"transcriptions":[{"created_at":1.5}]})", "'created_at'"},
        BadRecord{"TimeBeyond64Bits", R"({"since":18446744073709551615})", "'since' is out of range"},
        BadRecord{"NoteNotObject", R"({"transcriptions":["text"]})", "transcription must be a JSON object"},
        BadRecord{"TranscriptionsNotArray", R"({"transcriptions":{"uuid":"a"}})", "'transcriptions' must be an array"},
        BadRecord{"DeviceInfoNotObject", R"({"device_info":"phone"})", "device_info must be a JSON object"},
        BadRecord{"DeviceNameNumber", R"({"device_info":{"device_name":3}})", "'device_name'"},
        BadRecord{"IncludeDeletedString", R"({"include_deleted":"false"})", "'include_deleted'"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
