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

struct FidelityRow {
    std::string name;
    std::string size;
    std::string compute_type;
    bool vad = true;
    double min_share = 1.0;  // of the cases whose segments must equal the reference's
};
TELLWISE_PRINT_ROW_BY_NAME(FidelityRow)

class RealSpeechFidelity : public ::testing::TestWithParam<FidelityRow> {};

TEST_P(RealSpeechFidelity, SegmentsEqualTheReferenceDecoders) {
    const auto& row = GetParam();
    const auto ready = real_speech_layout();
    if (!ready) GTEST_SKIP() << real_speech_missing();
    const auto model_entry = ready->models.find(row.size);
    if (model_entry == ready->models.end()) GTEST_SKIP() << "openai/whisper-" << row.size << " was not prepared";
    const auto& model_info = model_entry->second;
    const auto refs_path = model_info.refs.find(row.compute_type + (row.vad ? "-vadon" : "-vadoff"));
    ASSERT_NE(refs_path, model_info.refs.end());
    const auto refs = nlohmann::json::parse(std::ifstream(refs_path->second))["results"];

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
    std::printf("fidelity %s: %d of %d cases as the reference\n%s", row.name.c_str(), same, total,
                report.c_str());
    ASSERT_GT(total, 0);
    EXPECT_GE(same, static_cast<int>(std::ceil(row.min_share * total)))
        << same << " of " << total << " cases equal the reference's segments\n"
        << report;
}

INSTANTIATE_TEST_SUITE_P(
    Models, RealSpeechFidelity,
    ::testing::Values(FidelityRow{"tiny_float32_vad", "tiny", "float32", true, 1.0},
                      FidelityRow{"tiny_float32_novad", "tiny", "float32", false, 1.0},
                      FidelityRow{"tiny_int8_vad", "tiny", "int8", true, 0.95},
                      FidelityRow{"tiny_int8_novad", "tiny", "int8", false, 0.95},
                      FidelityRow{"base_float32_vad", "base", "float32", true, 1.0},
                      FidelityRow{"base_float32_novad", "base", "float32", false, 1.0},
                      FidelityRow{"base_int8_vad", "base", "int8", true, 0.95},
                      FidelityRow{"base_int8_novad", "base", "int8", false, 0.95},
                      FidelityRow{"small_float32_vad", "small", "float32", true, 1.0},
                      FidelityRow{"small_int8_vad", "small", "int8", true, 0.75}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tellwise::test
