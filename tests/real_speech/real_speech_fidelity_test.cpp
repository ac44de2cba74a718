// Real Whisper checkpoints (openai/whisper-tiny, -base, -small as the Hub
// serves them) on real and synthesised speech: our runtime must give the
// reference decoder's segments - text, times, language - on the same audio
// with the options the app uses. The reference's output, the corpus and the
// models are laid out by tests/python/prepare_real_speech.py before these
// run (a CTest fixture); the test only reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "real_speech.h"
#include "support/test_support.h"
#include "transcribe_tool/audio_file.h"
#include "whisper/whisper_model.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

// Float32 decoding is stable: the same weights and audio must give the
// reference's segments on every case. Int8 decoding is not, in the
// reference either: moving its input features by a single unit in the last
// place changes its own segments on about half of the corpus. So in int8 we
// must agree with the reference about as often as it agrees with itself
// under that smallest possible change. Both counts are draws of a chaotic
// process, a few cases either way from one preparation to the next (16 to
// 22 of 34 seen on one row), so they are pooled over every int8 row before
// they are compared; the margin, 15% of the pooled cases, is then more than
// twice their spread, while a broken int8 path lands far below it.
struct FidelityRow {
    std::string name;
    std::string size;
    std::string compute_type;
    bool vad = true;
};
TELLWISE_PRINT_ROW_BY_NAME(FidelityRow)

nlohmann::json read_results(const std::filesystem::path& path) {
    return nlohmann::json::parse(std::ifstream(path))["results"];
}

struct RowOutcome {
    int same = 0, total = 0;
    int self_same = 0;  // the perturbed reference's, where there is one
    int edits = 0, self_edits = 0, words = 0;
    std::string report;  // every differing case, side by side
};

// Transcribes the corpus as the app would with the row's model and compares
// with the reference's output; prints what it found.
RowOutcome run_row(const RealSpeechLayout& ready, const PreparedModel& model_info, const FidelityRow& row,
                   bool with_self_agreement) {
    const std::string key = row.compute_type + (row.vad ? "-vadon" : "-vadoff");
    if (!model_info.refs.count(key)) throw std::runtime_error("no reference output " + key);
    const auto refs = read_results(model_info.refs.at(key));

    WhisperModelOptions options;
    options.compute_type = row.compute_type;
    options.threads = 2;
    WhisperModel model(model_info.folder, options);
    RowOutcome o;
    for (const auto& [id, want] : refs.items()) {
        const auto& corpus_case = ready.cases.at(id);
        TranscriptionInfo info;
        const auto got = transcribe_like_the_app(model, AudioFile::read_16k_mono(corpus_case.wav), row.vad, &info);
        const auto difference = compare_with_reference(got, info, want);
        const auto change = word_edits(got, segments_from_reference(want).first);
        o.edits += change.edits, o.words += change.words;
        ++o.total;
        if (difference.empty())
            ++o.same;
        else
            o.report += "--- " + id + " (" + corpus_case.voice + "): " + difference + "\n";
    }
    std::printf("fidelity %s: %d of %d cases as the reference\n%s", row.name.c_str(), o.same, o.total,
                o.report.c_str());
    if (!with_self_agreement) return o;

    if (!model_info.refs.count(key + "-perturbed")) throw std::runtime_error("no perturbed reference output " + key);
    const auto perturbed = read_results(model_info.refs.at(key + "-perturbed"));
    for (const auto& [id, want] : refs.items()) {
        const auto [segments, info] = segments_from_reference(perturbed.at(id));
        o.self_same += compare_with_reference(segments, info, want).empty();
        o.self_edits += word_edits(segments, segments_from_reference(want).first).edits;
    }
    std::printf("fidelity %s: the reference agrees with itself on %d of %d cases when its features move by one "
                "ulp\nfidelity %s: words changed from the reference's: ours %d, the perturbed reference's %d, of "
                "%d\n",
                row.name.c_str(), o.self_same, o.total, row.name.c_str(), o.edits, o.self_edits, o.words);
    return o;
}

class RealSpeechFidelity : public ::testing::TestWithParam<FidelityRow> {};

TEST_P(RealSpeechFidelity, Float32SegmentsEqualTheReferenceDecodersOnEveryCase) {
    const auto& row = GetParam();
    const auto ready = real_speech_layout();
    if (!ready) GTEST_SKIP() << real_speech_missing();
    const auto model_entry = ready->models.find(row.size);
    if (model_entry == ready->models.end()) GTEST_SKIP() << "openai/whisper-" << row.size << " was not prepared";
    const RowOutcome o = run_row(*ready, model_entry->second, row, false);
    ASSERT_GT(o.total, 0);
    EXPECT_EQ(o.same, o.total) << o.same << " of " << o.total << " cases equal the reference's segments\n"
                               << o.report;
}

INSTANTIATE_TEST_SUITE_P(Models, RealSpeechFidelity,
                         ::testing::Values(FidelityRow{"tiny_float32_vad", "tiny", "float32", true},
                                           FidelityRow{"tiny_float32_novad", "tiny", "float32", false},
                                           FidelityRow{"base_float32_vad", "base", "float32", true},
                                           FidelityRow{"base_float32_novad", "base", "float32", false},
                                           FidelityRow{"small_float32_vad", "small", "float32", true}),
                         [](const auto& info) { return info.param.name; });

TEST(RealSpeechFidelityInt8, AgreesWithTheReferenceAsOftenAsTheReferenceWithItself) {
    const auto ready = real_speech_layout();
    if (!ready) GTEST_SKIP() << real_speech_missing();
    const std::vector<FidelityRow> rows = {
        {"tiny_int8_vad", "tiny", "int8", true},  {"tiny_int8_novad", "tiny", "int8", false},
        {"base_int8_vad", "base", "int8", true},  {"base_int8_novad", "base", "int8", false},
        {"small_int8_vad", "small", "int8", true},
    };
    RowOutcome pooled;
    std::string report;
    for (const auto& row : rows) {
        const auto model_entry = ready->models.find(row.size);
        if (model_entry == ready->models.end()) {
            std::printf("fidelity %s: openai/whisper-%s was not prepared\n", row.name.c_str(), row.size.c_str());
            continue;
        }
        const RowOutcome o = run_row(*ready, model_entry->second, row, true);
        pooled.same += o.same, pooled.total += o.total, pooled.self_same += o.self_same;
        report += o.report;
    }
    ASSERT_GT(pooled.total, 0);
    const int margin = (pooled.total * 15 + 99) / 100;
    std::printf("fidelity int8, pooled: ours %d of %d cases as the reference, the reference with itself %d\n",
                pooled.same, pooled.total, pooled.self_same);
    EXPECT_GE(pooled.same, pooled.self_same - margin)
        << "ours: " << pooled.same << " of " << pooled.total << ", the reference with itself: " << pooled.self_same
        << "\n"
        << report;
}

}  // namespace
}  // namespace tellwise::test
