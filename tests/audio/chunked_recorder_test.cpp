/*
 * Records numbered blocks into session folders and checks the chunk files, journals and metadata
 * that result. A session runs from start_session through add_audio to finish_session; full chunks
 * become .npy files, and a journal holds the samples of the chunk still in progress. The feeding
 * helper returns exactly what it handed in, so audio read back from memory or disk can be compared
 * sample by sample. Tests that look at the disk during a session call flush first, or force_save.
 * Further tables cover loading folders with various mixtures of files, listing sessions and
 * formatting durations.
 */
#include "audio/chunked_recorder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "audio/session_files.h"
#include "audio/time_text.h"
#include "audio_test_fixture.h"
#include "core/log_capture.h"
#include "core/npy.h"

using namespace tellwise;
using namespace tellwise::test;
namespace fs = std::filesystem;

namespace {

// Feeds `seconds` of numbered 512-sample blocks (the last one shorter when
// needed); returns what was fed.
std::vector<float> feed(ChunkedRecorder& recorder, double seconds, int first_index = 0) {
    // The rate is 16,000 samples a second, and a fraction of a sample is cut off. For 130 seconds
    // this gives 2,080,000 samples: 4,062 full blocks and a last one of 256.
    std::size_t left = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> fed;
    // Block numbers start at first_index, so a test that feeds twice can give the second part
    // different sample values.
    for (int i = first_index; left > 0; ++i) {
        const std::size_t n = std::min<std::size_t>(512, left);
        const AudioBlock block = loud_block(i, n);
        recorder.add_audio(block);
        fed.insert(fed.end(), block.begin(), block.end());
        left -= n;
    }
    return fed;
}

class ChunkedRecorderTest : public AudioFilesTest {};

TEST_F(ChunkedRecorderTest, TwoMinutesTenSecondsMakeThreeChunksAndCompleteMetadata) {
    const double started = unix_time_now();
    const fs::path folder = recorder_.start_session();
    EXPECT_EQ(folder.parent_path(), sessions_dir());
    // No counter suffix is expected, because the sessions folder is new and the name cannot be
    // taken yet.
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex(R"(\d{8}_\d{6})")));
    const std::vector<float> fed = feed(recorder_, 130.0);
    recorder_.flush();
    // The last 10 seconds do not fill a chunk, so they get no .npy file until the session is
    // finished.
    EXPECT_EQ(list_chunk_files(folder).size(), 2u) << "two full minutes are on disk while recording";

    // Finishing writes the partial chunk, completes the metadata and removes the journal. The
    // duration is that of the audio, 2,080,000 / 16,000 = 130, and not the time the test took.
    const auto [finished_folder, duration] = recorder_.finish_session();
    ASSERT_TRUE(finished_folder.has_value());
    EXPECT_EQ(*finished_folder, folder);
    EXPECT_DOUBLE_EQ(duration, 130.0);
    EXPECT_TRUE(list_journal_files(folder).empty()) << "no journal after finishing";

    // numpy reads every chunk; json keeps the fields in the documented order.
    const std::string out = run_python(
        "import json, numpy, sys, collections\n"
        "d = '" + folder.string() + "'\n"
        "for n in ('chunk_0000.npy', 'chunk_0001.npy', 'chunk_0002.npy'):\n"
        "    a = numpy.load(d + '/' + n)\n"
        "    print(n, a.dtype.str, a.shape, a.ndim)\n"
        "m = json.load(open(d + '/metadata.json', encoding='utf-8'), object_pairs_hook=collections.OrderedDict)\n"
        "print(list(m.keys()))\n"
        "print(m['status'], m['chunk_count'], m['chunks'], m['total_duration_formatted'], m['total_samples'],"
        " m['total_duration_seconds'], m['chunk_duration_setting'], m['sample_rate'], m['version'])\n"
        "print(m['session_id'], m['started_at'], m['started_formatted'], m['finished_at'] >= m['started_at'])\n");
    // <f4 is a little-endian 32-bit float. A 60-second chunk is 960,000 samples, exactly 1,875
    // blocks of 512, so no block runs past a chunk's end here; 160,000 samples remain for the
    // third file.
    EXPECT_NE(out.find("chunk_0000.npy <f4 (960000,) 1"), std::string::npos) << out;
    EXPECT_NE(out.find("chunk_0001.npy <f4 (960000,) 1"), std::string::npos) << out;
    EXPECT_NE(out.find("chunk_0002.npy <f4 (160000,) 1"), std::string::npos) << out;
    // The ordered dictionary keeps the keys as they stand in the file, so this comparison fails if
    // a field moves, is missing or is added in between. The two finishing fields come last.
    EXPECT_NE(out.find("['version', 'session_id', 'status', 'started_at', 'started_formatted', 'total_samples', "
                       "'total_duration_seconds', 'total_duration_formatted', 'chunk_count', "
                       "'chunk_duration_setting', 'sample_rate', 'chunks', 'finished_at', 'finished_formatted']"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("complete 3 ['chunk_0000.npy', 'chunk_0001.npy', 'chunk_0002.npy'] 2:10 2080000 130.0 60 "
                       "16000 2.0"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(folder.filename().string() + " "), std::string::npos) << out;
    // This is the printed result of finished_at >= started_at.
    EXPECT_NE(out.find(" True"), std::string::npos) << out;

    const std::string text = read_file(folder / "metadata.json");
    EXPECT_TRUE(text.starts_with("{\n  \"version\": \"2.0\",\n  \"session_id\": ")) << "indented by two spaces";
    // Only the first ten characters are compared, because the session started slightly later than
    // the moment noted in this test.
    EXPECT_NE(text.find("\"started_formatted\": \"" + format_local_time(started).substr(0, 10)), std::string::npos);
    EXPECT_EQ(ChunkedRecorder::load_session_audio(folder), fed);
}

TEST_F(ChunkedRecorderTest, AddAudioNamesTheChunkFileItsBlockCompletes) {
    // A chunk length of one second keeps the arithmetic small: 40 blocks of 400 samples are
    // exactly 16,000, so blocks 39 and 79 each complete a chunk.
    ChunkedRecorder recorder(sessions_dir() / "short", 1);  // one-second chunks
    const fs::path folder = recorder.start_session();
    std::vector<std::optional<fs::path>> written;
    for (int i = 0; i < 80; ++i) {
        const auto result = recorder.add_audio(loud_block(i, 400));  // 40 blocks a chunk
        EXPECT_FALSE(result.stop_requested);
        // Collecting every path returned, and then expecting exactly two, also shows that the
        // other 78 blocks report none.
        if (result.chunk_path) written.push_back(result.chunk_path);
        if (i == 39 || i == 79) {
            EXPECT_TRUE(result.chunk_path.has_value()) << i;
        }
    }
    // add_audio names the file, but its presence on disk is checked only after the flush.
    recorder.flush();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(*written[0], folder / "chunk_0000.npy");
    EXPECT_EQ(*written[1], folder / "chunk_0001.npy");
    EXPECT_TRUE(fs::exists(*written[0]));
    EXPECT_TRUE(fs::exists(*written[1]));
    recorder.finish_session();
}

TEST_F(ChunkedRecorderTest, FinishingTwiceReturnsNothingTheSecondTimeAndWritesNothing) {
    const fs::path folder = recorder_.start_session();
    feed(recorder_, 2.0);
    ASSERT_TRUE(recorder_.finish_session().folder.has_value());
    const std::string metadata = read_file(folder / "metadata.json");
    const auto again = recorder_.finish_session();
    EXPECT_FALSE(again.folder.has_value());
    EXPECT_EQ(again.duration_seconds, 0.0);
    // The whole text is compared, so even a rewritten finishing time would show.
    EXPECT_EQ(read_file(folder / "metadata.json"), metadata);
    EXPECT_EQ(list_chunk_files(folder).size(), 1u);
    // Blocks after finishing are not recorded.
    EXPECT_FALSE(recorder_.add_audio(loud_block(1)).chunk_path.has_value());
    // 2 seconds are 32,000 samples. The block handed in after finishing has not been added to the
    // session's audio, which remains available.
    EXPECT_EQ(recorder_.get_all_audio()->size(), 32000u);
}

TEST_F(ChunkedRecorderTest, GetAllAudioSeesEveryBlockHandedInBeforeIt) {
    EXPECT_FALSE(recorder_.get_all_audio().has_value()) << "no session yet";
    ChunkedRecorder recorder(sessions_dir(), 1);
    recorder.start_session();
    const std::vector<float> fed = feed(recorder, 2.5);  // two chunk files and half a second in memory
    // There is no flush before this call: get_all_audio itself has to include blocks handed in
    // just before, whether they are in a chunk file by now or not.
    EXPECT_EQ(recorder.get_all_audio(), fed);
    recorder.finish_session();
    EXPECT_EQ(recorder.get_all_audio(), fed) << "still there after finishing";
}

TEST_F(ChunkedRecorderTest, SessionsStartedInTheSameSecondGetTheirOwnFolders) {
    // Take the current and the next second's names, as a session just before would have.
    const double now = unix_time_now();
    // Two names are taken because the clock may move to the next second before start_session reads
    // it. In either case the plain name is in use and the suffix _2 is needed.
    const std::string taken_now = format_session_id(now), taken_next = format_session_id(now + 1);
    fs::create_directories(sessions_dir() / taken_now);
    fs::create_directories(sessions_dir() / taken_next);

    const fs::path first = recorder_.start_session();
    feed(recorder_, 0.5, 0);
    recorder_.finish_session();
    const fs::path second = recorder_.start_session();
    // Starting at 1000 gives this session's first block the value 0.02, against 0.01 for the first
    // session, so a mix-up of the folders shows in the first sample.
    feed(recorder_, 0.5, 1000);
    recorder_.finish_session();

    const std::string a = first.filename().string(), b = second.filename().string();
    EXPECT_TRUE(a == taken_now + "_2" || a == taken_next + "_2") << a;
    EXPECT_NE(a, b);
    // The suffix is optional here: the second session may start in a later second whose plain name
    // is still free.
    EXPECT_TRUE(std::regex_match(b, std::regex(R"(\d{8}_\d{6}(_\d+)?)"))) << b;
    EXPECT_EQ(ChunkedRecorder::load_session_audio(first)->front(), loud_block(0)[0]);
    EXPECT_EQ(ChunkedRecorder::load_session_audio(second)->front(), loud_block(1000)[0]);
    // Half a second is 8,000 samples; audio from the second session would make the first one
    // longer.
    EXPECT_EQ(ChunkedRecorder::load_session_audio(first)->size(), 8000u) << "nothing of the second session mixed in";
}

TEST_F(ChunkedRecorderTest, ANewSessionFinishesTheOneStillOpen) {
    const fs::path first = recorder_.start_session();
    const std::vector<float> fed = feed(recorder_, 1.0);
    // The first session has not been finished at this point, so starting another must complete it,
    // including its half-filled chunk.
    recorder_.start_session();
    recorder_.finish_session();
    const auto sessions = ChunkedRecorder::list_sessions(sessions_dir());
    ASSERT_EQ(sessions.size(), 2u);
    for (const auto& s : sessions) EXPECT_EQ(s["status"], "complete") << s.dump();
    EXPECT_EQ(ChunkedRecorder::load_session_audio(first), fed);
}

TEST_F(ChunkedRecorderTest, AFailedChunkWriteKeepsTheAudioForTheNextWrite) {
    ScopedLogCapture logs;
    ChunkedRecorder recorder(sessions_dir(), 1);
    const fs::path folder = recorder.start_session();
    // Flushing first lets the work of starting the session settle before the obstacle is put in
    // place.
    recorder.flush();
    fs::create_directories(folder / "chunk_0000.npy");  // a folder in the way: the write fails
    // The chunk is due after one second, so its write fails while audio is still coming in.
    // Neither the failed samples nor the later ones may be lost.
    std::vector<float> fed = feed(recorder, 1.5);
    recorder.flush();
    EXPECT_TRUE(logs->contains("Save failed: "));
    // Loading has to cope with a directory that bears a chunk's name and still take all 24,000
    // samples from the journal.
    EXPECT_EQ(ChunkedRecorder::load_session_audio(folder), fed) << "the journal still holds everything";

    fs::remove(folder / "chunk_0000.npy");
    // 0.032 seconds are 512 samples, exactly one block.
    const std::vector<float> more = feed(recorder, 0.032, 5000);  // the next block retries
    fed.insert(fed.end(), more.begin(), more.end());
    recorder.flush();
    ASSERT_EQ(list_chunk_files(folder).size(), 1u);
    // The retry keeps the number 0000 and writes 24,000 + 512 = 24,512 samples, although a chunk
    // is nominally 16,000. Code that reads chunks must not assume a fixed length.
    EXPECT_EQ(read_npy(folder / "chunk_0000.npy"), fed) << "one larger chunk with all of it";
    recorder.finish_session();
    EXPECT_EQ(recorder.get_all_audio(), fed);
}

TEST_F(ChunkedRecorderTest, TheJournalHoldsTheChunkInProgressUntilItsFileIsWritten) {
    ChunkedRecorder recorder(sessions_dir(), 2);
    const fs::path folder = recorder.start_session();
    const std::vector<float> fed = feed(recorder, 1.5);
    recorder.flush();
    // 1.5 seconds do not fill a two-second chunk, so the journal is the only audio file. It bears
    // the name that the chunk file will get.
    ASSERT_EQ(list_journal_files(folder), std::vector<fs::path>{folder / "chunk_0000.journal"});
    EXPECT_EQ(read_journal(folder / "chunk_0000.journal"), fed);

    feed(recorder, 1.0, 100);  // completes chunk 0, starts chunk 1
    recorder.flush();
    // The first journal must be gone once its chunk is written, and the next one takes the
    // following number.
    EXPECT_EQ(list_journal_files(folder), std::vector<fs::path>{folder / "chunk_0001.journal"});
    // The chunk ends with the block that filled it, the journal holds the rest.
    const std::size_t in_chunk = read_npy(folder / "chunk_0000.npy").size();
    // A block is not split between chunks, so a chunk can be longer than its setting. Here 24,000
    // samples plus 16 blocks of 512 make 32,192, the first total to reach 32,000, and 7,808 remain
    // for the journal.
    EXPECT_GE(in_chunk, 32000u);
    EXPECT_EQ(journal_sample_count(folder / "chunk_0001.journal"), 40000u - in_chunk);

    // The session is still open, so it is listed as incomplete, together with its journal's name
    // and sample count. After finish_session the same call finds nothing.
    const auto incomplete = ChunkedRecorder::recover_incomplete_sessions(sessions_dir());
    ASSERT_EQ(incomplete.size(), 1u);
    EXPECT_EQ(incomplete[0]["status"], "recording");
    EXPECT_EQ(incomplete[0]["journal"], "chunk_0001.journal");
    EXPECT_EQ(incomplete[0]["journal_samples"], 40000u - in_chunk);
    recorder.finish_session();
    EXPECT_TRUE(list_journal_files(folder).empty());
    EXPECT_TRUE(ChunkedRecorder::recover_incomplete_sessions(sessions_dir()).empty());
}

TEST_F(ChunkedRecorderTest, ForceSaveWritesTheChunkInProgressAndMarksTheSessionInterrupted) {
    ScopedLogCapture logs;
    const fs::path folder = recorder_.start_session();
    const std::vector<float> fed = feed(recorder_, 3.0);
    // 3 seconds are far below the default chunk length, so the file exists only because of this
    // call. It is read straight afterwards without a flush, so the write must be done when
    // force_save returns.
    recorder_.force_save();
    EXPECT_EQ(read_npy(folder / "chunk_0000.npy"), fed);
    const auto sessions = ChunkedRecorder::recover_incomplete_sessions(sessions_dir());
    ASSERT_EQ(sessions.size(), 1u);
    // The status differs from "recording", but a session with either one is returned as
    // incomplete.
    EXPECT_EQ(sessions[0]["status"], "interrupted");
    EXPECT_EQ(sessions[0]["chunk_count"], 1);
    EXPECT_TRUE(logs->contains("Emergency save complete"));
    recorder_.finish_session();
}

// ------------------------------------------------------------ session folders

struct SessionAudioCase {
    std::string name;
    std::vector<std::pair<std::string, int>> npy;      // file name, samples
    // Given in bytes and not in samples, so that a row can end a journal in the middle of a
    // sample.
    std::vector<std::pair<std::string, int>> journal;  // file name, bytes
    std::optional<std::size_t> expected_samples;        // absent: no audio
};
TELLWISE_PRINT_ROW_BY_NAME(SessionAudioCase)

class SessionAudio : public AudioFilesTest, public ::testing::WithParamInterface<SessionAudioCase> {};

TEST_P(SessionAudio, LoadsChunksInNameOrderThenTheLiveJournal) {
    const auto& row = GetParam();
    const fs::path folder = sessions_dir() / "20260101_120000";
    fs::create_directories(folder);
    std::vector<float> expected;
    // The value keeps rising across all files of a row, so no two samples are alike and a wrong
    // order, a gap or a repeat changes the result.
    float value = 1.0f;
    for (const auto& [name, samples] : row.npy) {
        std::vector<float> data(samples);
        for (auto& v : data) v = value++;
        write_npy(folder / name, data);
    }
    // Expected content: chunks in name order (the table lists them in order).
    for (const auto& [name, samples] : row.npy) {
        const auto data = read_npy(folder / name);
        expected.insert(expected.end(), data.begin(), data.end());
    }
    for (const auto& [name, bytes] : row.journal) {
        // Rounded up so that the buffer covers every byte to be written. For 43 bytes there are 11
        // floats, of which the last is written only in part.
        std::vector<float> data((bytes + 3) / 4);
        for (auto& v : data) v = value++;
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), bytes);
        fs::path chunk = folder / name;
        chunk.replace_extension(".npy");
        // A journal counts only when there is no .npy file of the same name, since that file
        // already holds its audio. bytes / 4 rounds down, so 43 bytes contribute 10 samples.
        if (!fs::exists(chunk)) expected.insert(expected.end(), data.begin(), data.begin() + bytes / 4);
    }
    const auto audio = ChunkedRecorder::load_session_audio(folder);
    ASSERT_EQ(audio.has_value(), row.expected_samples.has_value());
    // Rows without audio end here, because expected_samples is empty and must not be dereferenced.
    if (!audio) return;
    EXPECT_EQ(audio->size(), *row.expected_samples);
    EXPECT_EQ(*audio, expected);
}

// The journal of 120 bytes repeats the 30 samples of chunk_0001.npy, so the total stays at 100 +
// 30 = 130. A journal of zero bytes gives no audio at all, which is different from an empty
// vector.
INSTANTIATE_TEST_SUITE_P(
    Folders, SessionAudio,
    ::testing::Values(
        SessionAudioCase{"nothing", {}, {}, std::nullopt},
        SessionAudioCase{"chunks_only", {{"chunk_0000.npy", 100}, {"chunk_0001.npy", 50}}, {}, 150},
        SessionAudioCase{"journal_only", {}, {{"chunk_0000.journal", 400}}, 100},
        SessionAudioCase{"chunks_then_journal", {{"chunk_0000.npy", 100}}, {{"chunk_0001.journal", 40}}, 110},
        SessionAudioCase{"journal_repeating_a_written_chunk_is_ignored",
                         {{"chunk_0000.npy", 100}, {"chunk_0001.npy", 30}},
                         {{"chunk_0001.journal", 120}},
                         130},
        SessionAudioCase{"torn_last_sample_is_dropped", {{"chunk_0000.npy", 10}}, {{"chunk_0001.journal", 43}}, 20},
        SessionAudioCase{"empty_journal_alone_is_no_audio", {}, {{"chunk_0000.journal", 0}}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChunkedRecorderTest, ListsSessionsNewestFirstAndSkipsThoseWithoutValidMetadata) {
    // An empty text means that the folder gets no metadata file; a folder with an empty file is
    // not covered.
    const auto make = [&](const std::string& name, const std::string& metadata) {
        fs::create_directories(sessions_dir() / name);
        if (!metadata.empty()) write_file(sessions_dir() / name / "metadata.json", metadata);
    };
    make("20260101_100000", R"({"session_id": "20260101_100000", "status": "complete"})");
    make("20260101_110000", R"({"session_id": "20260101_110000", "status": "recording"})");
    make("20260101_110000_2", R"({"session_id": "20260101_110000_2", "status": "interrupted"})");
    make("20260101_120000", "");                       // no metadata
    make("20260101_130000", "{\"status\": \"compl");   // cut off
    make("20260101_140000", "[1, 2, 3]");              // not an object
    write_file(sessions_dir() / "stray.txt", "not a folder");

    const auto sessions = ChunkedRecorder::list_sessions(sessions_dir());
    std::vector<std::string> ids;
    for (const auto& s : sessions) {
        ids.push_back(s["session_id"]);
        // The path is absent from the metadata written above, so list_sessions adds it to each
        // entry from the folder's place.
        EXPECT_EQ(s["path"], (sessions_dir() / s["session_id"].get<std::string>()).string());
    }
    // The order is that of the names, reversed: the session with suffix _2 sorts after its plain
    // twin and so comes before it here. Folders with missing, truncated or non-object metadata are
    // skipped without ending the listing.
    EXPECT_EQ(ids, (std::vector<std::string>{"20260101_110000_2", "20260101_110000", "20260101_100000"}));

    std::vector<std::string> incomplete;
    for (const auto& s : ChunkedRecorder::recover_incomplete_sessions(sessions_dir()))
        incomplete.push_back(s["session_id"]);
    // Sessions with the status "complete" are left out, and the newest-first order is kept.
    EXPECT_EQ(incomplete, (std::vector<std::string>{"20260101_110000_2", "20260101_110000"}));
    // A missing sessions folder gives an empty list and no exception.
    EXPECT_TRUE(ChunkedRecorder::list_sessions(dir_ / "missing").empty());
}

// ------------------------------------------------------------------ durations

struct DurationCase {
    std::string name;
    double seconds;
    std::string text;
};
TELLWISE_PRINT_ROW_BY_NAME(DurationCase)

class DurationText : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationText, Formats) { EXPECT_EQ(format_duration(GetParam().seconds), GetParam().text); }

// Seconds are cut, not rounded, so 3599.5 stays at 59:59 and does not become an hour. From 3,600
// on there is an hours part, and the minutes then get two digits: 3725 = 1 × 3600 + 2 × 60 + 5
// gives 1:02:05. The leading part is not padded.
INSTANTIATE_TEST_SUITE_P(Durations, DurationText,
                         ::testing::Values(DurationCase{"nothing", 0, "0:00"},
                                           DurationCase{"fractions_are_truncated", 59.99, "0:59"},
                                           DurationCase{"two_minutes_ten", 130, "2:10"},
                                           DurationCase{"just_under_an_hour", 3599.5, "59:59"},
                                           DurationCase{"one_hour", 3600, "1:00:00"},
                                           DurationCase{"hours_minutes_seconds", 3725, "1:02:05"},
                                           DurationCase{"ten_hours", 36000, "10:00:00"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
