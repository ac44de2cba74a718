// Audio given piece by piece (an AudioSource) against the same audio given
// whole: every segment and the info must be identical to the bit, across
// 30 s windows, with the voice filter on and off, whatever sizes the pieces
// come in. Plus the failures only a source can have.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "support/test_support.h"
#include "whisper/internal/silero_vad.h"
#include "whisper/internal/voice_filter.h"
#include "whisper/whisper_model.h"
#include "whisper_fixtures.h"

using namespace tellwise;
using namespace tellwise::test;
namespace fs = std::filesystem;

namespace {

// Hands out the samples in pieces of a repeating pattern of sizes, never
// more than asked; counts its passes.
class PieceSource : public AudioSource {
public:
    // Keeps a reference to the audio, which must outlive the source. The list of sizes must not be
    // empty, since read takes a remainder by its length, and a size of 0 would look like the end
    // of the audio.
    PieceSource(const std::vector<float>& audio, std::vector<std::size_t> sizes)
        : audio_(audio), sizes_(std::move(sizes)) {}
    // The position in the size pattern is not reset, so a later pass may be cut at other places
    // than the first. The results must not depend on that.
    void rewind() override {
        at_ = 0;
        ++passes;
    }
    std::size_t read(std::span<float> out) override {
        // The smallest of what was asked for, the next size in the pattern and what is left. Asked
        // for 1000 with a pattern size of 4099, it gives 1000 and the pattern still moves on. At
        // the end of the audio it returns 0.
        const std::size_t n = std::min({out.size(), sizes_[k_++ % sizes_.size()], audio_.size() - at_});
        std::copy_n(audio_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
        at_ += n;
        return n;
    }
    int passes = 0;

private:
    const std::vector<float>& audio_;
    std::vector<std::size_t> sizes_;
    std::size_t at_ = 0, k_ = 0;
};

// Loaded on the first call and shared by the tests after that. Call it after the fixture checks,
// because loading fails without the model folder.
WhisperModel& model() {
    static WhisperModel m(tiny_model_dir(), model_options("float32", 2, silero_weights().string()));
    return m;
}

fs::path sox_program() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // For "/a:/b" (size 5) the entries are 0 to 2 and 3 to 5; then at becomes 6 and the loop ends.
    // A last entry without a colon works because npos is cut down to the size.
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(at, end - at)) / "sox";
        // An empty entry in PATH leaves a bare "sox" without a parent folder and is skipped, so
        // the current directory is not searched. If nothing is found the result is an empty path,
        // which the test takes as a reason to skip.
        if (!candidate.parent_path().empty() && fs::exists(candidate)) return candidate;
        at = end + 1;
    }
    return {};
}

// 16 kHz mono of a shared recording, by sox (any rate and format in).
std::vector<float> speech_16k(const fs::path& file, const fs::path& dir) {
    const fs::path out = dir / (file.stem().string() + "_16k.wav");
    // The converted file is reused when it is already in dir. The tests pass their own temporary
    // folder, so the reuse lasts for one test.
    if (!fs::exists(out)) {
        const ProcessResult p = run_process({sox_program().string(), file.string(), "-r", "16000", "-c", "1", "-e",
                                             "floating-point", "-b", "32", out.string()},
                                            {}, std::chrono::seconds(60));
        if (p.exit_code != 0) throw std::runtime_error("sox failed: " + p.err);
    }
    return read_wav(out);
}

// An empty language leaves the model to detect it. pieces is the repeating pattern of sizes handed
// to PieceSource.
struct StreamCase {
    std::string name;
    std::string audio;  // "jfk_lj" (real speech, 37 s), "long0", "silence_gap", "short_jfk", "tiny"
    bool vad;
    std::string language;
    std::vector<std::size_t> pieces;
};
TELLWISE_PRINT_ROW_BY_NAME(StreamCase)

class StreamedTranscription : public ::testing::TestWithParam<StreamCase> {};

// Names are tried one after the other, and one that matches none of them gets the mix of both
// recordings, so a misspelt name does not fail here.
std::vector<float> audio_for(const std::string& name, const fs::path& dir) {
    if (name == "long0") return read_wav(golden_dir() / "long" / "wav" / "public_long0.wav");
    if (name == "silence_gap") return read_wav(golden_dir() / "long" / "wav" / "public_silence_gap.wav");
    const auto jfk = speech_16k(shared_dir() / "audio" / "jfk.flac", dir);
    if (name == "short_jfk") return jfk;
    if (name == "tiny")
        return std::vector<float>(jfk.begin() + 16000, jfk.begin() + 16700);  // under one frame of reflection
    const auto lj = speech_16k(shared_dir() / "audio" / "LJ050-0131.wav", dir);
    std::vector<float> out;
    // The recordings alternate and each occurs twice, so speech goes on beyond the first 30 s
    // window.
    for (const auto* part : {&jfk, &lj, &jfk, &lj}) out.insert(out.end(), part->begin(), part->end());
    return out;  // 37 s: two windows, a sentence across the boundary
}

TEST_P(StreamedTranscription, GivesTheSegmentsOfTheWholeAudio) {
    const auto& c = GetParam();
    TELLWISE_REQUIRE_FIXTURE(tiny_model_dir());
    TELLWISE_REQUIRE_FIXTURE(golden_dir() / "long" / "wav");
    TELLWISE_REQUIRE_FIXTURE(shared_dir() / "audio" / "jfk.flac");
    TELLWISE_REQUIRE_FIXTURE(shared_dir() / "audio" / "LJ050-0131.wav");
    if (sox_program().empty()) GTEST_SKIP() << "sox is not installed (scripts/setup installs it)";
    TempDir t;
    const auto audio = audio_for(c.audio, t.path());
    TranscribeOptions o;
    o.vad_filter = c.vad;
    o.language = c.language;

    auto whole = model().transcribe(audio, o);
    // A copy, taken before all() runs, so the expected values do not depend on what decoding does
    // to the result object.
    const TranscriptionInfo want_info = whole.info();
    const auto want = whole.all();

    PieceSource source(audio, c.pieces);
    // The result goes on reading from the source while all() runs, so the source has to stay alive
    // until the segments are collected.
    auto streamed = model().transcribe(source, o);
    const auto& info = streamed.info();
    EXPECT_EQ(info.language, want_info.language);
    EXPECT_EQ(info.language_probability, want_info.language_probability);
    EXPECT_EQ(info.all_language_probs, want_info.all_language_probs);
    EXPECT_EQ(info.duration, want_info.duration);
    EXPECT_EQ(info.duration_after_vad, want_info.duration_after_vad);
    const auto got = streamed.all();
    // Counted after all(), because decoding makes a pass of its own. The voice filter costs one
    // pass more than a run without it.
    EXPECT_EQ(source.passes, c.vad ? 3 : 2);

    ASSERT_EQ(got.size(), want.size());
    // "tiny" is 700 samples, about 44 ms, and may well give no segment. For the longer recordings
    // an empty result would make the comparison below pass without checking anything.
    if (c.audio != "tiny") {
        ASSERT_FALSE(want.empty());
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].seek, want[i].seek);
        EXPECT_EQ(got[i].start, want[i].start);
        EXPECT_EQ(got[i].end, want[i].end);
        EXPECT_EQ(got[i].text, want[i].text);
        EXPECT_EQ(got[i].tokens, want[i].tokens);
        EXPECT_EQ(got[i].avg_logprob, want[i].avg_logprob);
        EXPECT_EQ(got[i].compression_ratio, want[i].compression_ratio);
        EXPECT_EQ(got[i].no_speech_prob, want[i].no_speech_prob);
    }
    if (c.audio == "jfk_lj" || c.audio == "long0") {
        // Counts the segments whose window does not start at the beginning of the audio. Without
        // one, the case would not test the step from one window to the next.
        int windows_after_the_first = 0;
        for (const auto& s : got) windows_after_the_first += s.seek > 0;
        EXPECT_GT(windows_after_the_first, 0) << "the audio should need more than one window";
    }
}

// Sizes such as 4099 and 511 just miss a power of two, so the cuts drift against any regular block
// size, and the single samples in between force very short reads.
INSTANTIATE_TEST_SUITE_P(
    Pieces, StreamedTranscription,
    ::testing::Values(StreamCase{"real_speech_vad_odd_pieces", "jfk_lj", true, "", {4099, 1, 65536, 511}},
                      StreamCase{"real_speech_novad_odd_pieces", "jfk_lj", false, "", {4099, 1, 65536, 511}},
                      StreamCase{"real_speech_novad_language_given", "jfk_lj", false, "en", {65536}},
                      StreamCase{
                          "real_speech_vad_one_sample_at_a_time_then_blocks", "jfk_lj", true, "", {1, 1, 1, 100000}},
                      StreamCase{"long_vad_odd_pieces", "long0", true, "", {4099, 1, 65536, 511}},
                      StreamCase{"long_novad_odd_pieces", "long0", false, "", {4099, 1, 65536, 511}},
                      StreamCase{"silence_gap_vad", "silence_gap", true, "", {3000}},
                      StreamCase{"one_window_vad", "short_jfk", true, "", {777}},
                      StreamCase{"shorter_than_the_reflection_novad", "tiny", false, "", {100}}),
    [](const auto& info) { return info.param.name; });

// The voice filter's probabilities do not depend on how the audio is cut.
TEST(VoiceFilterStream, GivesTheProbabilitiesOfTheWholeAudio) {
    TELLWISE_REQUIRE_FIXTURE(silero_weights());
    TELLWISE_REQUIRE_FIXTURE(golden_dir() / "long" / "wav");
    const auto vad = whisper::SileroVad::load(silero_weights());
    const auto audio = read_wav(golden_dir() / "long" / "wav" / "public_long0.wav");
    const auto want = vad.speech_probs(audio);
    // From one sample at a time up to 100003, more than six seconds at 16 kHz. The last piece is
    // usually shorter, hence the std::min below.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{512}, std::size_t{100003}}) {
        SCOPED_TRACE(piece);
        std::vector<float> got;
        // A new stream for each size, since it carries state from one feed to the next and must
        // start clean.
        whisper::VoiceFilterStream stream(vad);
        for (std::size_t at = 0; at < audio.size(); at += piece)
            stream.feed(std::span<const float>(audio).subspan(at, std::min(piece, audio.size() - at)), got);
        // The end of the audio need not fall on a block boundary, so the stream has to be told
        // that no more samples follow before the lists are compared.
        stream.finish(got);
        ASSERT_EQ(got, want);
    }
}

TEST(StreamedTranscriptionFailures, ANonFiniteSampleIsRefused) {
    TELLWISE_REQUIRE_FIXTURE(tiny_model_dir());
    for (const bool vad : {true, false}) {
        SCOPED_TRACE(vad);
        std::vector<float> audio(16000 * 3, 0.0f);
        // 2.5 s into 3 s of silence. Reads return at most 4096 samples, so at least nine clean
        // pieces go by before the bad one arrives.
        audio[40000] = std::numeric_limits<float>::quiet_NaN();
        PieceSource source(audio, {4096});
        TranscribeOptions o;
        o.vad_filter = vad;
        try {
            // Both calls are inside the try block, because the sample may be met while the audio
            // is first read or later during decoding. The filter is switched on and off since the
            // audio takes a different path in each case.
            model().transcribe(source, o).all();
            FAIL() << "transcribed a NaN";
        } catch (const WhisperError& e) {
            EXPECT_NE(std::string(e.what()).find("not a finite number"), std::string::npos) << e.what();
        }
    }
}

// A file that shrinks between the passes (rewritten while it is read) ends
// the transcription with a clear error, not wrong features.
class ShrinkingSource : public AudioSource {
public:
    explicit ShrinkingSource(const std::vector<float>& audio) : audio_(audio) {}
    void rewind() override {
        at_ = 0;
        // The first pass gives the full length and later ones half of it. Before the first rewind
        // end_ is 0, so a read would report the end at once.
        end_ = ++passes_ == 1 ? audio_.size() : audio_.size() / 2;
    }
    std::size_t read(std::span<float> out) override {
        const std::size_t n = std::min(out.size(), end_ - at_);
        std::copy_n(audio_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
        at_ += n;
        return n;
    }

private:
    const std::vector<float>& audio_;
    std::size_t at_ = 0, end_ = 0;
    int passes_ = 0;
};

TEST(StreamedTranscriptionFailures, AudioThatShrinksBetweenPassesIsReported) {
    TELLWISE_REQUIRE_FIXTURE(tiny_model_dir());
    TELLWISE_REQUIRE_FIXTURE(golden_dir() / "long" / "wav");
    const auto audio = read_wav(golden_dir() / "long" / "wav" / "public_long0.wav");
    ShrinkingSource source(audio);
    TranscribeOptions o;
    // Without the filter there are two passes: the first sees the full length, the second finds
    // half of it missing.
    o.vad_filter = false;
    try {
        model().transcribe(source, o).all();
        FAIL() << "decoded audio that was not there";
    } catch (const WhisperError& e) {
        EXPECT_NE(std::string(e.what()).find("fewer than when it was first read"), std::string::npos) << e.what();
    }
}

}  // namespace
