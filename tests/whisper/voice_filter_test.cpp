// The voice filter: the Silero network against the reference
// probabilities, speech chunks against the reference's chunks for every
// golden recording, the chunking rules on made-up probabilities, time
// restoration, and the energy-based fallback.
#include <gtest/gtest.h>

#include <cmath>

#include "core/log_capture.h"
#include "support/test_support.h"
#include "whisper/internal/energy_voice_filter.h"
#include "whisper/internal/silero_vad.h"
#include "whisper/internal/speech_timestamps.h"
#include "whisper/whisper_model.h"
#include "whisper_fixtures.h"

using namespace tellwise;
using namespace tellwise::test;
using namespace tellwise::whisper;

namespace {

TEST(SileroVad, ProbabilitiesMatchTheReference) {
    // The macro expands to an if with GTEST_SKIP, which returns from the enclosing function, so it
    // has to stand in the test body itself and before the load that needs the file.
    TELLWISE_REQUIRE_FIXTURE(silero_weights());
    const auto vad = SileroVad::load(silero_weights());
    for (const char* id : {"p02", "s01"}) {
        SCOPED_TRACE(id);
        const auto want = read_npy_array(whisper_dir() / "silero" / (std::string("probs_") + id + ".npy"));
        const auto got = vad.speech_probs(read_wav(golden_dir() / "wav" / (std::string(id) + ".wav")));
        // The loop indexes the reference by the position in got, so a length mismatch must end the
        // test here rather than read past the end.
        ASSERT_EQ(got.size(), want.data.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want.data[i], 1e-5) << "window " << i;
    }
}

TEST(SileroVad, ChunksMatchTheReferenceForEveryRecording) {
    TELLWISE_REQUIRE_FIXTURE(silero_weights());
    TELLWISE_REQUIRE_FIXTURE(golden_dir() / "transcribe_vad_detect.json");
    const auto vad = SileroVad::load(silero_weights());
    const auto golden = read_json(golden_dir() / "transcribe_vad_detect.json");
    // The keys of "results" are the recording ids and also name the WAV files, so a recording
    // added to the JSON is covered without touching this test.
    for (const auto& [id, r] : golden["results"].items()) {
        SCOPED_TRACE(id);
        const auto audio = read_wav(golden_dir() / "wav" / (id + ".wav"));
        const auto chunks = get_speech_timestamps(vad.speech_probs(audio), static_cast<std::int64_t>(audio.size()), {});
        // A wrong chunk count ends the whole test, leaving later recordings unchecked. Wrong
        // bounds below are only recorded, and the loop goes on.
        ASSERT_EQ(chunks.size(), r["vad_speech_chunks"].size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].start, r["vad_speech_chunks"][i]["start"].get<std::int64_t>());
            EXPECT_EQ(chunks[i].end, r["vad_speech_chunks"][i]["end"].get<std::int64_t>());
        }
    }
}

TEST(SileroVad, BrokenWeightsFileIsReported) {
    TempDir t;
    // The explicit length 8 keeps the three trailing NUL bytes. Without it the string would stop
    // at the first NUL and hold only 5 bytes.
    for (const std::string& content : {std::string(""), std::string("TWSV\x02\0\0\0", 8), std::string("XXXX")}) {
        write_file(t / "w.bin", content);
        EXPECT_THROW(SileroVad::load(t / "w.bin"), WhisperError);
    }
}

struct ChunkCase {
    std::string name;
    std::vector<float> probs;  // one per 512-sample window
    // Total audio length, which bounds the padded chunk ends. Each row keeps it at 512 times the
    // number of probabilities.
    std::int64_t samples;
    std::vector<SpeechChunk> expected;
};
TELLWISE_PRINT_ROW_BY_NAME(ChunkCase)

std::vector<float> pattern(std::initializer_list<std::pair<float, int>> runs) {
    // Expands (probability, window count) runs in order: {{0.1f, 10}, {0.9f, 40}} becomes 50
    // values, ten of 0.1 and then forty of 0.9.
    std::vector<float> out;
    for (auto [p, n] : runs) out.insert(out.end(), static_cast<std::size_t>(n), p);
    return out;
}

class SpeechChunks : public ::testing::TestWithParam<ChunkCase> {};

// 600 ms of silence = 18.75 windows; padding 3200 samples.
TEST_P(SpeechChunks, FollowTheRules) {
    const auto chunks = get_speech_timestamps(GetParam().probs, GetParam().samples, {});
    ASSERT_EQ(chunks.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].start, GetParam().expected[i].start) << i;
        EXPECT_EQ(chunks[i].end, GetParam().expected[i].end) << i;
    }
}

// Bounds are window index times 512, widened by 3200 and kept inside the audio. Speech from window
// 10 starts at 5120 - 3200 = 1920. A pause of 15 windows is 480 ms and is bridged, while 20
// windows are 640 ms and split. That 10240-sample gap has room for both paddings, giving 13440 and
// 17280 as its edges. Windows at 0.4 cannot open a chunk but keep an open one going, so that row
// runs from window 20 to window 65.
INSTANTIATE_TEST_SUITE_P(
    Rules, SpeechChunks,
    ::testing::Values(
        ChunkCase{"silence_only", pattern({{0.1f, 50}}), 50 * 512, {}},
        ChunkCase{"speech_to_the_end_is_padded_and_clamped", pattern({{0.1f, 10}, {0.9f, 40}}), 50 * 512,
                  {{10 * 512 - 3200, 50 * 512}}},
        ChunkCase{"short_pause_does_not_split", pattern({{0.9f, 20}, {0.1f, 15}, {0.9f, 20}, {0.1f, 40}}), 95 * 512,
                  {{0, 55 * 512 + 3200}}},
        ChunkCase{"between_thresholds_neither_starts_nor_ends", pattern({{0.4f, 20}, {0.9f, 5}, {0.4f, 40}, {0.1f, 30}}),
                  95 * 512, {{20 * 512 - 3200, 65 * 512 + 3200}}},
        ChunkCase{"long_pause_splits_and_both_sides_are_padded",
                  pattern({{0.9f, 20}, {0.1f, 20}, {0.9f, 20}, {0.1f, 40}}), 100 * 512,
                  {{0, 20 * 512 + 3200}, {40 * 512 - 3200, 60 * 512 + 3200}}}),
    [](const auto& info) { return info.param.name; });

TEST(SpeechTimestampsMap, RestoresTimesOfTheOriginalAudio) {
    // Two chunks: [1 s, 2 s) and [5 s, 6 s): 3 s cut between them.
    SpeechTimestampsMap map({{16000, 32000}, {80000, 96000}});
    // Times count through the joined chunks, so 0.5 s lies in chunk 0, which began at 1 s. The
    // flag says whether the time is a segment's end, which matters only on a seam such as 1.0 s.
    EXPECT_DOUBLE_EQ(map.original_time(0.5, false), 1.5);
    EXPECT_DOUBLE_EQ(map.original_time(1.0, true), 2.0);   // the end of chunk 0 stays in chunk 0
    EXPECT_DOUBLE_EQ(map.original_time(1.0, false), 5.0);  // a start there belongs to chunk 1
    // Chunk 1 starts at 1 s in the joined audio and at 5 s in the original, so its offset is 4 s.
    // The 9.0 case below uses the same offset.
    EXPECT_DOUBLE_EQ(map.original_time(1.5, false), 5.5);
    EXPECT_DOUBLE_EQ(map.original_time(9.0, true), 13.0);  // past the end: the last chunk's offset
}

TEST(SpeechTimestampsMap, RoundsLikePython) {
    // Rounding halves away from zero would give 0.13 here.
    EXPECT_DOUBLE_EQ(round2(0.125), 0.12);  // exact tie: to even
    EXPECT_DOUBLE_EQ(round2(0.375), 0.38);
    // Scaling by 100 first is not enough: 2.675 * 100 comes out as exactly 267.5 in doubles, which
    // would round to 2.68.
    EXPECT_DOUBLE_EQ(round2(2.675), 2.67);  // 2.67499999... in binary
    EXPECT_DOUBLE_EQ(round2(1.005), 1.0);   // 1.00499999...
}

TEST(EnergyVoiceFilter, SeparatesToneFromSilence) {
    std::vector<float> audio(16000 * 3, 0.0f);
    // The tone fills only the middle second, samples 16000 to 31999, with silence on both sides.
    for (int i = 16000; i < 32000; ++i) audio[i] = 0.3f * std::sin(0.07f * static_cast<float>(i));
    const auto probs = EnergyVoiceFilter().speech_probs(audio);
    const auto chunks = get_speech_timestamps(probs, static_cast<std::int64_t>(audio.size()), {});
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].start, 31 * 512 - 3200);  // window 31 (from 15872) already holds the tone
    // Sample 32000 falls halfway through window 62 (31744 to 32256), so the end may land on either
    // edge, 256 samples off. The tolerance of one window allows both.
    EXPECT_NEAR(static_cast<double>(chunks[0].end), 32000 + 3200, 512.0);
}

TEST(EnergyVoiceFilter, StandsInWhenTheWeightsAreMissingAndSaysSoOnce) {
    TELLWISE_REQUIRE_FIXTURE(tiny_model_dir());
    TempDir t;
    // The capture has to exist before the models are built, since the message about the missing
    // weights is expected while they load.
    ScopedLogCapture log;
    const std::string missing = (t / "no_such_weights.bin").string();
    WhisperModel a(tiny_model_dir(), model_options("float32", 1, missing));
    // The second model is there only for the count below: a message per model would make it two.
    WhisperModel b(tiny_model_dir(), model_options("float32", 1, missing));
    EXPECT_EQ(a.voice_filter_name(), "energy");
    int mentions = 0;
    for (const auto& line : log->lines()) mentions += line.find("no_such_weights.bin") != std::string::npos;
    EXPECT_EQ(mentions, 1);

    // Silence yields nothing; speech still gets through.
    EXPECT_TRUE(a.transcribe(read_wav(golden_dir() / "wav" / "silence.wav")).all().empty());
    const auto segments = a.transcribe(read_wav(golden_dir() / "wav" / "s02.wav")).all();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, " The quick brown fox jumps over the lazy dog.");
}

TEST(Transcribe, UnsupportedOptionsAreRefused) {
    TELLWISE_REQUIRE_FIXTURE(tiny_model_dir());
    WhisperModel m(tiny_model_dir(), model_options("float32", 1));
    std::vector<float> audio(16000, 0.0f);
    // Each call starts from default options and changes one, so a refusal can only come from that
    // change. The segments are never read, so transcribe itself must throw, and the message must
    // contain the given text.
    auto expect_refused = [&](auto change, const std::string& text) {
        TranscribeOptions o;
        change(o);
        try {
            m.transcribe(audio, o);
            // Reached only when nothing was thrown. It records a failure without leaving the test,
            // so the remaining options are still tried.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const WhisperError& e) {
            EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
    };
    expect_refused([](TranscribeOptions& o) { o.temperature = {0.0f, 0.2f}; }, "temperature");
    expect_refused([](TranscribeOptions& o) { o.condition_on_previous_text = true; }, "previous text");
    expect_refused([](TranscribeOptions& o) { o.initial_prompt = "Hi"; }, "prompt");
    expect_refused([](TranscribeOptions& o) { o.language = "xx"; }, "unknown language");
    expect_refused([](TranscribeOptions& o) { o.beam_size = 0; }, "beam size");
    expect_refused([](TranscribeOptions& o) { o.max_new_tokens = -1; }, "max_new_tokens");
    std::vector<float> nan_audio(100, NAN);
    EXPECT_THROW(m.transcribe(nan_audio), WhisperError);
    // Empty audio is no speech.
    EXPECT_TRUE(m.transcribe(std::vector<float>{}).all().empty());
}

}  // namespace
