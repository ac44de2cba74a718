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
// under that smallest possible change. The margin, 15% of the cases, covers
// how much that self-agreement moves from one perturbation to the next
// (17 to 20 of 34 seen on tiny); a broken int8 path lands far below it.
enum class Bar { EVERY_CASE, AS_THE_REFERENCE_WITH_ITSELF };

struct FidelityRow {
    std::string name;
    std::string size;
    std::string compute_type;
    bool vad = true;
    Bar bar = Bar::EVERY_CASE;
};
TELLWISE_PRINT_ROW_BY_NAME(FidelityRow)

nlohmann::json read_results(const std::filesystem::path& path) {
    return nlohmann::json::parse(std::ifstream(path))["results"];
}

class RealSpeechFidelity : public ::testing::TestWithParam<FidelityRow> {};

TEST_P(RealSpeechFidelity, SegmentsEqualTheReferenceDecoders) {
    const auto& row = GetParam();
    const auto ready = real_speech_layout();
    if (!ready) GTEST_SKIP() << real_speech_missing();
    const auto model_entry = ready->models.find(row.size);
    if (model_entry == ready->models.end()) GTEST_SKIP() << "openai/whisper-" << row.size << " was not prepared";
    const auto& model_info = model_entry->second;
    const std::string key = row.compute_type + (row.vad ? "-vadon" : "-vadoff");
    ASSERT_TRUE(model_info.refs.count(key)) << "no reference output " << key;
    const auto refs = read_results(model_info.refs.at(key));

    WhisperModelOptions options;
    options.compute_type = row.compute_type;
    options.threads = 2;
    WhisperModel model(model_info.folder, options);
    int same = 0, total = 0;
    std::string report;
    for (const auto& [id, want] : refs.items()) {
        const auto& corpus_case = ready->cases.at(id);
        TranscriptionInfo info;
        const auto got = transcribe_like_the_app(model, AudioFile::read_16k_mono(corpus_case.wav), row.vad, &info);
        const auto difference = compare_with_reference(got, info, want);
        ++total;
        if (difference.empty()) {
            ++same;
        } else {
            report += "--- " + id + " (" + corpus_case.voice + "): " + difference + "\n";
        }
    }
    std::printf("fidelity %s: %d of %d cases as the reference\n%s", row.name.c_str(), same, total, report.c_str());
    ASSERT_GT(total, 0);
    if (row.bar == Bar::EVERY_CASE) {
        EXPECT_EQ(same, total) << same << " of " << total << " cases equal the reference's segments\n" << report;
        return;
    }
    ASSERT_TRUE(model_info.refs.count(key + "-perturbed")) << "no perturbed reference output " << key;
    const auto perturbed = read_results(model_info.refs.at(key + "-perturbed"));
    int self_same = 0;
    for (const auto& [id, want] : refs.items()) {
        const auto [segments, info] = segments_from_reference(perturbed.at(id));
        self_same += compare_with_reference(segments, info, want).empty();
    }
    const int margin = (total * 15 + 99) / 100;
    std::printf("fidelity %s: the reference agrees with itself on %d of %d cases when its features move by one "
                "ulp\n",
                row.name.c_str(), self_same, total);
    EXPECT_GE(same, self_same - margin) << "ours: " << same << " of " << total << ", the reference with itself: "
                                        << self_same << "\n"
                                        << report;
}

INSTANTIATE_TEST_SUITE_P(
    Models, RealSpeechFidelity,
    ::testing::Values(FidelityRow{"tiny_float32_vad", "tiny", "float32", true},
                      FidelityRow{"tiny_float32_novad", "tiny", "float32", false},
                      FidelityRow{"tiny_int8_vad", "tiny", "int8", true, Bar::AS_THE_REFERENCE_WITH_ITSELF},
                      FidelityRow{"tiny_int8_novad", "tiny", "int8", false, Bar::AS_THE_REFERENCE_WITH_ITSELF},
                      FidelityRow{"base_float32_vad", "base", "float32", true},
                      FidelityRow{"base_float32_novad", "base", "float32", false},
                      FidelityRow{"base_int8_vad", "base", "int8", true, Bar::AS_THE_REFERENCE_WITH_ITSELF},
                      FidelityRow{"base_int8_novad", "base", "int8", false, Bar::AS_THE_REFERENCE_WITH_ITSELF},
                      FidelityRow{"small_float32_vad", "small", "float32", true},
                      FidelityRow{"small_int8_vad", "small", "int8", true, Bar::AS_THE_REFERENCE_WITH_ITSELF}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tellwise::test
