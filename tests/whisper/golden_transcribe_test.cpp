// End to end against the reference decoder's recorded transcriptions of
// every golden recording: voice filter on and off, language detected and
// given, and the long recordings that need several 30 s windows. Float32
// must reproduce texts, tokens, times and languages exactly (times to
// 0.01 s) and the scores within 2.5e-4.
//
// The reference's beam scores run consistently 1e-4 to 1.4e-4 (per token)
// below ours on some windows, though its raw logits agree with ours to 4e-5
// (golden_arrays_test); the tolerance allows for that, token choices and
// times are unaffected.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include "support/test_support.h"
#include "whisper/whisper_model.h"
#include "whisper_fixtures.h"

using namespace tellwise;
using namespace tellwise::test;

namespace {

struct GoldenRun {
    std::string name;
    std::string reference;  // file under golden/
    std::string id;         // recording
    bool vad;
    bool language_given;
    bool long_audio;
};
TELLWISE_PRINT_ROW_BY_NAME(GoldenRun)

std::vector<GoldenRun> golden_runs() {
    std::vector<GoldenRun> runs;
    const std::vector<std::string> ids = {"s01", "s02", "s03", "s04", "s05", "s06", "s07", "s08", "s09",
                                          "s10", "s11", "s12", "s13", "s14", "s15", "s16", "s17", "s18",
                                          "s19", "s20", "p01", "p02", "g01", "g02", "silence"};
    for (const auto& id : ids) {
        runs.push_back({id + "_vad_detect", "transcribe_vad_detect.json", id, true, false, false});
        runs.push_back({id + "_novad_detect", "transcribe_novad_detect.json", id, false, false, false});
        runs.push_back({id + "_vad_language_given", "transcribe_vad_langgiven.json", id, true, true, false});
    }
    for (const std::string id : {"public_long0", "public_long1", "public_silence_gap"}) {
        runs.push_back({id + "_vad", "long/reference_float32.json", id, true, false, true});
        runs.push_back({id + "_novad", "long/reference_float32.json", id, false, false, true});
    }
    return runs;
}

// One float32 model for the whole program: loading is the slow part.
WhisperModel& float32_model() {
    // One thread: the tiny model leaves a second one mostly idle (and spinning).
    static WhisperModel model(tiny_model_dir(), model_options("float32", 1, silero_weights().string()));
    return model;
}

const nlohmann::json& reference(const std::string& file) {
    static std::map<std::string, nlohmann::json> cache;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto it = cache.find(file);
    if (it == cache.end()) it = cache.emplace(file, read_json(golden_dir() / file)).first;
    return it->second;
}

class GoldenTranscription : public ::testing::TestWithParam<GoldenRun> {};

TEST_P(GoldenTranscription, Float32ReproducesTheReference) {
    const auto& run = GetParam();
    TELLWISE_REQUIRE_FIXTURE(tiny_model_dir());
    TELLWISE_REQUIRE_FIXTURE(golden_dir() / run.reference);
    if (run.vad) TELLWISE_REQUIRE_FIXTURE(silero_weights());
    const auto& ref = reference(run.reference);
    const auto& want = run.long_audio ? ref[run.id][run.vad ? "vad" : "novad"] : ref["results"][run.id];
    const auto wav = run.long_audio ? golden_dir() / "long" / "wav" / (run.id + ".wav")
                                    : golden_dir() / "wav" / (run.id + ".wav");
    const auto audio = read_wav(wav);

    TranscribeOptions options;
    options.vad_filter = run.vad;
    if (run.language_given) options.language = want["language"].get<std::string>();
    auto result = float32_model().transcribe(audio, options);
    const auto segments = result.all();

    EXPECT_EQ(result.info().language, want["language"].get<std::string>());
    EXPECT_NEAR(result.info().language_probability, want["language_probability"].get<double>(), 1e-4);
    EXPECT_NEAR(result.info().duration, want["duration"].get<double>(), 1e-6);
    const auto& ws = want["segments"];
    ASSERT_EQ(segments.size(), ws.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        const auto& s = segments[i];
        const auto& w = ws[i];
        EXPECT_EQ(s.id, w["id"].get<int>());
        EXPECT_EQ(s.seek, w["seek"].get<int>());
        EXPECT_EQ(s.text, w["text"].get<std::string>());
        EXPECT_EQ(s.tokens, w["tokens"].get<std::vector<int>>());
        EXPECT_NEAR(s.start, w["start"].get<double>(), 0.005);
        EXPECT_NEAR(s.end, w["end"].get<double>(), 0.005);
        EXPECT_NEAR(s.avg_logprob, w["avg_logprob"].get<double>(), 2.5e-4);
        EXPECT_NEAR(s.compression_ratio, w["compression_ratio"].get<double>(), 1e-9);
        EXPECT_NEAR(s.no_speech_prob, w["no_speech_prob"].get<double>(), 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, GoldenTranscription, ::testing::ValuesIn(golden_runs()),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// int8 (the transcriber's default) on the same recordings: the same texts
// for at least 95% of them.
TEST(GoldenTranscriptionInt8, ReproducesAtLeast95PercentOfTheTexts) {
    TELLWISE_REQUIRE_FIXTURE(tiny_model_dir());
    TELLWISE_REQUIRE_FIXTURE(silero_weights());
    WhisperModel model(tiny_model_dir(), model_options("int8", 1, silero_weights().string()));
    ASSERT_EQ(model.compute_type(), "int8");
    int same = 0, total = 0;
    std::string differing;
    for (const auto& run : golden_runs()) {
        const auto& ref = reference(run.reference);
        const auto& want = run.long_audio ? ref[run.id][run.vad ? "vad" : "novad"] : ref["results"][run.id];
        const auto wav = run.long_audio ? golden_dir() / "long" / "wav" / (run.id + ".wav")
                                        : golden_dir() / "wav" / (run.id + ".wav");
        TranscribeOptions options;
        options.vad_filter = run.vad;
        if (run.language_given) options.language = want["language"].get<std::string>();
        std::string got, expected;
        for (const auto& s : model.transcribe(read_wav(wav), options).all()) got += s.text;
        for (const auto& s : want["segments"]) expected += s["text"].get<std::string>();
        ++total;
        if (got == expected) ++same;
        else differing += "\n  " + run.name + ": \"" + got + "\" instead of \"" + expected + "\"";
    }
    EXPECT_GE(same * 100, total * 95) << same << " of " << total << " the same; differing:" << differing;
    std::printf("int8: %d of %d texts as the reference\n", same, total);
}

// Two models on two threads at once give what each gives alone.
TEST(GoldenTranscriptionThreads, TwoModelsAtOnceMatchEachAlone) {
    TELLWISE_REQUIRE_FIXTURE(tiny_model_dir());
    const auto a_audio = read_wav(golden_dir() / "wav" / "p01.wav");
    const auto b_audio = read_wav(golden_dir() / "wav" / "g01.wav");
    WhisperModel a(tiny_model_dir(), model_options("float32", 1));
    WhisperModel b(tiny_model_dir(), model_options("int8", 1));
    TranscribeOptions options;
    options.vad_filter = false;
    auto texts = [&](WhisperModel& m, const std::vector<float>& audio) {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& s : m.transcribe(audio, options).all()) out.emplace_back(s.text, s.avg_logprob);
        return out;
    };
    const auto a_alone = texts(a, a_audio), b_alone = texts(b, b_audio);
    std::vector<std::pair<std::string, double>> a_together, b_together;
    std::thread ta([&] { a_together = texts(a, a_audio); });
    std::thread tb([&] { b_together = texts(b, b_audio); });
    ta.join();
    tb.join();
    EXPECT_EQ(a_together, a_alone);
    EXPECT_EQ(b_together, b_alone);
    EXPECT_FALSE(a_alone.empty());
}

}  // namespace
