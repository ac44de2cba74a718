// The runtime against the reference's recorded arrays: log-mel features,
// encoder output, decoder logits, greedy decoding and language detection
// of the shared tiny-test model, in float32, within the tolerances the
// golden data state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "whisper/internal/beam_search.h"
#include "whisper/testing/whisper_model_access.h"
#include "whisper/whisper_model.h"
#include "whisper_fixtures.h"

using namespace tellwise;
using namespace tellwise::test;

namespace {

// Gives the largest absolute difference over the length the two vectors share, and 0 when either
// is empty. Sizes play no part in the result, so a test that cares about them compares them first,
// as the log-mel test does.
float max_abs_diff(const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// GoogleTest builds a new fixture object for each test, so each one loads its own model and no
// engine or decoder state passes from one test to the next.
class GoldenArrays : public ::testing::Test {
protected:
    void SetUp() override {
        // The checks stand before the constructor because it loads from this directory. One mel
        // file stands for the whole golden directory; the tests read the others without checking
        // for them first.
        TELLWISE_REQUIRE_FIXTURE(tiny_model_dir());
        TELLWISE_REQUIRE_FIXTURE(golden_dir() / "mel_s02_full.npy");
        model_ = std::make_unique<WhisperModel>(tiny_model_dir(), model_options("float32", 2));
    }
    // Stays null until SetUp has passed its checks, hence a pointer and not a plain member.
    std::unique_ptr<WhisperModel> model_;
};

TEST_F(GoldenArrays, LogMelMatchesWholeFileAndWindow) {
    const auto audio = read_wav(golden_dir() / "wav" / "s02.wav");
    const auto expected = read_npy_array(golden_dir() / "mel_s02_full.npy");
    const auto got = tellwise::whisper::model_internals(*model_).features->compute(audio);
    ASSERT_EQ(expected.shape, (std::vector<std::int64_t>{80, 346}));
    ASSERT_EQ(got.size(), expected.data.size());
    EXPECT_LT(max_abs_diff(got, expected.data), 1e-4f);

    // The encoder's input window: all frames but the last, zero-padded.
    const auto window = read_npy_array(golden_dir() / "mel_s02_window.npy");
    // The window is stored flat, one row of 3000 frames per mel band, so band 1, frame 345 is
    // element 3345. Of the 346 computed frames, 0 to 344 are kept, so the padding starts at 345,
    // where the dropped last frame would have been.
    for (int m = 0; m < 80; ++m)
        for (int t = 345; t < 3000; ++t) ASSERT_EQ(window.data[m * 3000 + t], 0.0f);
}

// Starts from the recorded mel window, not from computed features, so a failure here points to the
// encoder alone.
TEST_F(GoldenArrays, EncoderOutputMatches) {
    const auto mel = read_npy_array(golden_dir() / "mel_s02_window.npy");
    const auto expected = read_npy_array(golden_dir() / "encoder_s02.npy");
    auto& m = tellwise::whisper::model_internals(*model_);
    // 1500 positions of 64 floats, half as many positions as the window has frames. encode gets a
    // bare pointer, so the buffer must have its full size beforehand.
    std::vector<float> out(1500 * 64);
    m.encoder->encode(m.ctx, mel.data.data(), out.data());
    EXPECT_LT(max_abs_diff(out, expected.data), 1e-4f);
}

// The decoder is fed the recorded encoder output and the recorded greedy tokens, never its own
// choices. One wrong choice therefore cannot shift the steps after it, and each position is judged
// by itself.
TEST_F(GoldenArrays, DecoderLogitsMatchStepByStep) {
    const auto enc = read_npy_array(golden_dir() / "encoder_s02.npy");
    const auto logits = read_npy_array(golden_dir() / "decoder_logits_s02.npy");
    const auto spec = read_json(golden_dir() / "decoder_s02.json");
    const auto prompt = spec["prompt"].get<std::vector<int>>();
    const auto greedy = spec["greedy_tokens_ct2"].get<std::vector<int>>();
    auto& m = tellwise::whisper::model_internals(*model_);
    const int V = 51865;

    whisper::DecoderState state;
    m.decoder->start(m.ctx, state, enc.data.data(), 1, 64);
    std::vector<float> hidden, row(V);
    m.decoder->forward(m.ctx, state, prompt.data(), 3, hidden);
    // forward leaves one row of 64 floats per prompt token. The next token is predicted from the
    // last of the three, which starts at float 2 * 64 = 128.
    m.decoder->logits(m.ctx, hidden.data() + 2 * 64, 1, row.data());
    for (int k = 0; k < 8; ++k) {
        // The prompt pass has already produced the logits for k = 0. Later steps feed just the
        // token before, since the state remembers the rest: at k = 3 that is greedy[2], and the
        // result is compared with recorded floats 155595 to 207459.
        if (k > 0) {
            m.decoder->forward(m.ctx, state, &greedy[k - 1], 1, hidden);
            m.decoder->logits(m.ctx, hidden.data(), 1, row.data());
        }
        const std::vector<float> want(logits.data.begin() + k * V, logits.data.begin() + (k + 1) * V);
        EXPECT_LT(max_abs_diff(row, want), 1e-3f) << "position " << 2 + k;
        // A near tie could change the winner while staying inside the tolerance above, so the
        // chosen token is checked separately.
        EXPECT_EQ(std::max_element(row.begin(), row.end()) - row.begin(), greedy[k]) << "position " << 2 + k;
    }
}

// Beam reordering hands slots of the self-attention cache from parent to
// child instead of copying every hypothesis: each hypothesis must still see
// exactly its own history, through growing, branching, dying and shrinking
// beams. Every hidden state is compared with decoding that hypothesis's
// tokens alone.
TEST_F(GoldenArrays, ReorderedHypothesesKeepTheirOwnHistory) {
    const auto enc = read_npy_array(golden_dir() / "encoder_s02.npy");
    const auto spec = read_json(golden_dir() / "decoder_s02.json");
    const auto prompt = spec["prompt"].get<std::vector<int>>();
    auto& m = tellwise::whisper::model_internals(*model_);
    const int d = 64;

    // Steps: parents of each hypothesis, then the token each one feeds.
    struct Step {
        // Indices into the hypotheses of the step before. The length of this list sets the new
        // beam size, and tokens must have the same length.
        std::vector<int> parents;
        std::vector<int> tokens;
    };
    // Followed through, hypothesis 0 after the last step is the prompt plus 401, 503, 602, 701,
    // 800: parent 1 of the shrunken beam came from 2, that one from 3, and that one from 1.
    const std::vector<Step> steps = {
        {{0, 0, 0}, {400, 401, 402}},            // one hypothesis becomes three
        {{2, 0, 2, 1}, {500, 501, 502, 503}},    // two children of the last one, a fourth slot
        {{3, 3, 3, 0}, {600, 601, 602, 603}},    // three parents die, one has three children
        {{1, 2}, {700, 701}},                    // the beam shrinks
        {{1, 0, 1, 1, 0}, {800, 801, 802, 803, 804}},  // and grows again
    };

    whisper::DecoderState state;
    m.decoder->start(m.ctx, state, enc.data.data(), 1, 16);
    std::vector<float> hidden;
    m.decoder->forward(m.ctx, state, prompt.data(), 3, hidden);
    std::vector<std::vector<int>> paths = {prompt};
    for (const auto& step : steps) {
        std::vector<std::vector<int>> next;
        // The new paths go into a separate list because several children may copy the same parent;
        // changing paths in place would overwrite a parent still needed.
        for (std::size_t i = 0; i < step.parents.size(); ++i) {
            next.push_back(paths[step.parents[i]]);
            next.back().push_back(step.tokens[i]);
        }
        paths = std::move(next);
        // reorder must come before forward: it gives each child its parent's history, to which
        // forward then adds the child's own token.
        m.decoder->reorder(state, step.parents);
        m.decoder->forward(m.ctx, state, step.tokens.data(), 1, hidden);
        ASSERT_EQ(hidden.size(), paths.size() * d);

        for (std::size_t i = 0; i < paths.size(); ++i) {
            // The expected value comes from a fresh state that takes the whole path in one pass,
            // so it involves no reordering and no step-by-step cache growth.
            whisper::DecoderState alone;
            std::vector<float> h;
            m.decoder->start(m.ctx, alone, enc.data.data(), 1, 16);
            m.decoder->forward(m.ctx, alone, paths[i].data(), static_cast<int>(paths[i].size()), h);
            // The single pass returns a row for each token of the path; the last d floats belong
            // to the token just fed.
            const std::vector<float> want(h.end() - d, h.end());
            const std::vector<float> got(hidden.begin() + static_cast<long>(i) * d, hidden.begin() + static_cast<long>(i + 1) * d);
            EXPECT_LT(max_abs_diff(got, want), 1e-4f) << "hypothesis " << i << " after " << paths[i].size() << " tokens";
        }
    }
}

TEST_F(GoldenArrays, GreedySearchGivesTokensScoreAndNoSpeechProbability) {
    const auto enc = read_npy_array(golden_dir() / "encoder_s02.npy");
    const auto spec = read_json(golden_dir() / "decoder_s02.json");
    auto& m = tellwise::whisper::model_internals(*model_);
    whisper::LogitsProcessor processor(m.vocabulary.special(), 51865, {m.suppress_tokens, m.suppress_begin, true, 50});
    whisper::SearchOptions options;
    // With a beam of one the search keeps a single hypothesis, which makes it comparable with the
    // recorded greedy run.
    options.beam_size = 1;
    const auto r = m.search->run(m.ctx, enc.data.data(), spec["prompt"].get<std::vector<int>>(), processor, options);
    EXPECT_EQ(r.tokens, spec["greedy_tokens_ct2"].get<std::vector<int>>());
    EXPECT_NEAR(r.score, spec["greedy_scores"][0].get<double>(), 2.5e-4);  // see golden_transcribe_test
    EXPECT_NEAR(r.no_speech_prob, spec["no_speech_prob"].get<double>(), 1e-4);
    EXPECT_EQ(m.tokenizer->decode(r.tokens), spec["greedy_text"].get<std::string>());
}

TEST_F(GoldenArrays, SuppressListIsTheReferenceList) {
    // faster-whisper's list for the multilingual vocabulary: 82 non-speech
    // symbols plus six special tokens.
    const std::vector<int> expected = {
        1,     2,     7,     8,     9,     10,    14,    25,    26,    27,    28,    29,    31,    58,    59,
        60,    61,    62,    63,    90,    91,    92,    93,    359,   503,   522,   542,   873,   893,   902,
        918,   922,   931,   1350,  1853,  1982,  2460,  2627,  3246,  3253,  3268,  3536,  3846,  3961,  4183,
        4667,  6585,  6647,  7273,  9061,  9383,  10428, 10929, 11938, 12033, 12331, 12562, 13793, 14157, 14635,
        15265, 15618, 16553, 16604, 18362, 18956, 20075, 21675, 22520, 26130, 26161, 26435, 28279, 29464, 31650,
        32302, 32470, 36865, 42863, 47425, 49870, 50254, 50258, 50358, 50359, 50360, 50361, 50362};
    // Vector equality also compares order, so the model must hold the list ascending and without
    // duplicates.
    EXPECT_EQ(tellwise::whisper::model_internals(*model_).suppress_tokens, expected);
    EXPECT_EQ(tellwise::whisper::model_internals(*model_).suppress_begin, (std::vector<int>{220, 50257}));
}

TEST_F(GoldenArrays, LanguageDetectionMatches) {
    const auto golden = read_json(golden_dir() / "language_detection.json");
    for (const char* id : {"g01", "g02", "s01", "s02"}) {
        SCOPED_TRACE(id);
        // Accepts both layouts of the golden file: entries below "results" or directly at the top
        // level.
        const auto& want = golden.contains("results") ? golden["results"][id] : golden[id];
        const auto audio = read_wav(golden_dir() / "wav" / (std::string(id) + ".wav"));
        const auto probs = model_->detect_language(audio);
        // Reading the front relies on detect_language returning the most probable language first.
        EXPECT_EQ(probs.front().first, want["language"].get<std::string>());
        EXPECT_NEAR(probs.front().second, want["probability"].get<double>(), 1e-4);
    }
}

}  // namespace
