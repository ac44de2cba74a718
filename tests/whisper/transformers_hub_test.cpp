// openai/whisper-tiny from the Hub, read as it is and after a conversion to
// the CTranslate2 format with CTranslate2's own spec classes: both folders
// must transcribe real speech into identical segments. Label hub: the
// machine's HF_* variables pass through, the download goes into the build
// folder's test-models cache (kept between runs).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

#include "core/npy.h"
#include "support/test_support.h"
#include "whisper/whisper_error.h"
#include "whisper/whisper_model.h"
#include "whisper_fixtures.h"

using namespace tellwise;
using namespace tellwise::test;
namespace fs = std::filesystem;

namespace {

// Prepares two model folders and the decoded recordings once per process, then runs a recording
// through both folders and compares the two transcriptions field by field. The setup starts a
// Python script, picks the checkpoint folder out of its standard output and reads back the samples
// it left as .npy files. The result is one shared constant for all rows of the table, and its skip
// string must be found empty before a test uses the paths or the audio.
struct Prepared {
    std::string skip;  // why the tests cannot run here
    fs::path checkpoint, converted;
    std::map<std::string, std::vector<float>> audio;
};

// These names are also the keys of Prepared::audio, so a Case may only name a recording listed
// here; p.audio.at() throws for another one.
const char* const AUDIO[] = {"jfk.flac", "LJ050-0131.wav"};

// Downloads and converts once for the whole program.
const Prepared& prepared() {
    // Static, because the paths kept in p point into this folder after the call has returned. It
    // has to stand before p, whose initialiser already uses it.
    static TempDir work;
    // The lambda runs on the first call only. Later calls get the same Prepared, also when it
    // carries a skip reason, so a failed download is not tried again for the next row.
    static const Prepared p = [] {
        Prepared r;
        if (test_python().empty()) {
            r.skip = "the test Python environment is missing (scripts/setup-test-python, then configure with "
                     "-DTELLWISE_TEST_PYTHON=...)";
            return r;
        }
        std::vector<std::string> argv = {test_python().string(), TELLWISE_PYTHON_TOOLS_DIR "/transformers_to_ctranslate2.py",
                                         "--repo", "openai/whisper-tiny", "--out", (work / "ct2").string()};
        for (const char* name : AUDIO) {
            const fs::path file = shared_dir() / "audio" / name;
            if (!fs::exists(file)) {
                r.skip = "fixture missing: " + file.string();
                return r;
            }
            // Three arguments per recording: the option, the source file and the target. The loop
            // after the run builds the target name again in the same way, for example
            // jfk.flac.npy, so both places must change together.
            argv.insert(argv.end(), {"--audio", file.string(), (work / (std::string(name) + ".npy")).string()});
        }
        const auto res = run_process(argv, {{"HF_HOME", TELLWISE_TEST_MODELS_DIR}}, std::chrono::minutes(20));
        // The last occurrence counts, so earlier output with the same words does no harm.
        const auto at = res.out.rfind("checkpoint: ");
        if (res.exit_code != 0 || at == std::string::npos) {
            r.skip = "could not fetch and convert openai/whisper-tiny (exit " + std::to_string(res.exit_code) + "): " +
                     res.err.substr(res.err.size() > 2000 ? res.err.size() - 2000 : 0);
            // Unlike a missing Python environment or fixture, which only skips, a failed run also
            // marks the test that triggered it as failed.
            ADD_FAILURE() << r.skip;
            return r;
        }
        // The label is 12 characters long. The path ends at the next newline, or at the end of the
        // output if there is none.
        std::string line = res.out.substr(at + 12);
        r.checkpoint = line.substr(0, line.find('\n'));
        r.converted = work / "ct2";
        for (const char* name : AUDIO) r.audio[name] = read_npy(work / (std::string(name) + ".npy"));
        return r;
    }();
    return p;
}

struct Case {
    std::string name;
    std::string audio;
    std::string compute_type;
    std::string expected;  // part of the text, so that two equally broken models cannot pass
};
TELLWISE_PRINT_ROW_BY_NAME(Case)

class WhisperTinyBothFormats : public ::testing::TestWithParam<Case> {};

TEST_P(WhisperTinyBothFormats, TranscribeRealSpeechIdentically) {
    const auto& p = prepared();
    if (!p.skip.empty()) GTEST_SKIP() << p.skip;
    const auto options = model_options(GetParam().compute_type, 2, silero_weights().string());
    WhisperModel hf(p.checkpoint, options), ct2(p.converted, options);
    EXPECT_EQ(hf.compute_type(), GetParam().compute_type);
    EXPECT_EQ(hf.supported_languages(), ct2.supported_languages());

    const auto& audio = p.audio.at(GetParam().audio);
    TranscribeOptions o;  // the app's defaults: beam 5, voice filter, language detected
    auto a = hf.transcribe(audio, o);
    auto b = ct2.transcribe(audio, o);
    EXPECT_EQ(a.info().language, b.info().language);
    // Floating-point values are compared without a tolerance here and below, since the same
    // weights put through the same arithmetic must give the same bits.
    EXPECT_EQ(a.info().language_probability, b.info().language_probability);
    EXPECT_EQ(a.info().duration_after_vad, b.info().duration_after_vad);
    const auto x = a.all(), y = b.all();
    ASSERT_EQ(x.size(), y.size());
    std::string text;
    for (std::size_t i = 0; i < x.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        EXPECT_EQ(x[i].seek, y[i].seek);
        EXPECT_EQ(x[i].start, y[i].start);
        EXPECT_EQ(x[i].end, y[i].end);
        EXPECT_EQ(x[i].text, y[i].text);
        EXPECT_EQ(x[i].tokens, y[i].tokens);
        EXPECT_EQ(x[i].avg_logprob, y[i].avg_logprob);
        EXPECT_EQ(x[i].compression_ratio, y[i].compression_ratio);
        EXPECT_EQ(x[i].no_speech_prob, y[i].no_speech_prob);
        text += x[i].text;
    }
    // The search runs over the joined text, so the expected words may be spread over two segments.
    EXPECT_NE(text.find(GetParam().expected), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, WhisperTinyBothFormats,
    ::testing::Values(Case{"jfk_float32", "jfk.flac", "float32", "ask not what your country can do for you"},
                      Case{"jfk_int8", "jfk.flac", "int8", "what your country can do for you"},
                      Case{"lj_float32", "LJ050-0131.wav", "float32", "system is established for the frequent formal review"},
                      Case{"lj_int8", "LJ050-0131.wav", "int8", "frequent formal review"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
