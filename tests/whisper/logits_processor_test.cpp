// The logits rules cut into parts of the vocabulary (as the beam search's
// threads take them) against the whole row: the same log-probabilities,
// the same decision of the timestamp rule, for the rule cases and for
// parts that are empty or wholly disabled.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel_test_data.h"
#include "whisper/internal/logits_processor.h"

using namespace tellwise::whisper;

namespace {

constexpr int V = 300, EOT = 100, TB = 200;

SpecialTokens special() {
    SpecialTokens sp;
    sp.eot = EOT;
    sp.sot = 101;
    sp.translate = 102;
    sp.transcribe = 103;
    sp.no_speech = 104;
    sp.no_timestamps = TB - 1;
    sp.timestamp_begin = TB;
    return sp;
}

struct RuleCase {
    std::string name;
    bool timestamps;
    int step;
    std::vector<int> generated;
    float time_level;  // every timestamp logit is this plus noise
    bool forced;       // the timestamp rule disables the text
};

struct Parts {
    std::vector<float> log_probs;
    bool timestamps_only;
};

Parts by_parts(const LogitsProcessor& p, std::vector<float> logits, const RuleCase& c, const std::vector<int>& cuts) {
    std::vector<LogitsProcessor::PartSums> sums;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
        sums.push_back(p.prepare(logits.data(), c.step, c.generated, cuts[i], cuts[i + 1]));
    const auto total = p.total(sums.data(), static_cast<int>(sums.size()), c.step, c.generated);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) p.finish(logits.data(), total, cuts[i], cuts[i + 1]);
    for (float& x : logits) x -= total.log_sum;
    return {logits, total.timestamps_only};
}

TEST(LogitsProcessor, PartsOfTheRowMeetAsTheWholeRow) {
    const std::vector<RuleCase> cases = {
        {"timestamps_off", false, 3, {10, 11}, 0.0f, false},
        {"first_step_only_early_timestamps", true, 0, {}, 0.0f, true},
        {"text_beats_the_timestamps", true, 2, {10, 20}, -4.0f, false},
        {"timestamps_together_beat_the_text", true, 2, {10, 20}, 1.5f, true},
        {"after_one_timestamp_text_or_a_later_one", true, 2, {10, 205}, -4.0f, false},
        {"after_a_pair_no_timestamp", true, 3, {10, 205, 206}, 3.0f, false},
        {"timestamps_only_after_the_last_one", true, 3, {207, 208, 10}, 1.5f, true},
    };
    // One part; a cut in the text; cuts in both ranges with a part all
    // disabled at the first step; empty parts at both ends.
    const std::vector<std::vector<int>> splits = {{0, V}, {0, 150, V}, {0, 64, 230, V}, {0, 0, 199, 201, V, V}};
    const LogitsProcessor::Options base{{5, 7}, {EOT}, true, 50};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = base;
        options.timestamps = c.timestamps;
        const LogitsProcessor p(special(), V, options);
        auto logits = test::random_vector(V, 7);
        for (int i = TB; i < V; ++i) logits[i] = c.time_level + 0.3f * logits[i];

        auto whole_logits = logits;
        std::vector<float> whole(V);
        p.apply(whole_logits.data(), c.step, c.generated, whole.data());

        // The whole row is a distribution; disabled tokens stay far below.
        double mass = 0.0, time_mass = 0.0;
        for (int i = 0; i < V; ++i) {
            mass += std::exp(static_cast<double>(whole[i]));
            if (i >= TB) time_mass += std::exp(static_cast<double>(whole[i]));
        }
        EXPECT_NEAR(mass, 1.0, 1e-5);
        for (int id : {5, 7}) EXPECT_LT(whole[id], -1e30f) << id;
        if (c.timestamps) {
            EXPECT_LT(whole[TB - 1], -1e30f) << "no_timestamps";
        }
        if (c.forced) {
            EXPECT_NEAR(time_mass, 1.0, 1e-5) << "every text token disabled";
            EXPECT_LT(whole[10], -1e30f);
        } else {
            EXPECT_GT(mass - time_mass, 0.0);
        }

        for (const auto& cuts : splits) {
            SCOPED_TRACE(testing::PrintToString(cuts));
            const Parts parts = by_parts(p, logits, c, cuts);
            EXPECT_EQ(parts.timestamps_only, c.forced);
            for (int i = 0; i < V; ++i) {
                if (whole[i] < -1e30f) {
                    ASSERT_LT(parts.log_probs[i], -1e30f) << i;
                } else {
                    ASSERT_NEAR(parts.log_probs[i], whole[i], 1e-5f) << i;
                }
            }
        }
    }
}

}  // namespace
