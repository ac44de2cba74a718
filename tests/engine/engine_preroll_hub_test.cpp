// The first word of a dictation on a real model: openai/whisper-base from the
// Hub (the machine's Hub cache; its HF_* variables pass through, HF_HOME is
// the build folder's test-models cache, kept between runs) hears golden
// recordings played into a real microphone with the app's own onset length.
// Cut at the detector's onset, base turns "The quick brown fox" into "brown
// fox" and "Open a new paragraph" into "for the new paragraph". (It hears
// "and" for the "Send" of s06 even in the whole file, so that one is not
// asked here.)
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "audio/audio_capture.h"
#include "engine_fixture.h"
#include "hub/hub_client.h"
#include "hub/hub_error.h"
#include "support/test_support.h"
#include "support/virtual_microphone_suite.h"

using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

constexpr const char* BASE_REPO = "openai/whisper-base";
// Generous: a deadline for a failing test on a loaded machine (the first run
// downloads the model), not a speed check.
constexpr auto RESULT_TIMEOUT = 300s;

// The first word, lower case, letters and digits only.
std::string first_word(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(std::tolower(c));
        } else if (!out.empty()) {
            break;
        }
    }
    return out;
}

struct FirstWordCase {
    std::string name;
    std::string id;
    std::string first_word;
};
TELLWISE_PRINT_ROW_BY_NAME(FirstWordCase)

class FirstWordOnBase : public WithVirtualMicrophone<EngineFixture>,
                        public ::testing::WithParamInterface<FirstWordCase> {
protected:
    void SetUp() override {
        const char* endpoint = std::getenv("HF_ENDPOINT");
        const std::optional<std::string> machine_endpoint =
            endpoint ? std::optional<std::string>(endpoint) : std::nullopt;
        EngineFixture::SetUp();
        if (IsSkipped()) return;
        // The machine's Hub, not the fixture's unreachable one.
        env_.set("HF_ENDPOINT", machine_endpoint);
        env_.set("HF_HOME", TELLWISE_TEST_MODELS_DIR);
        try {
            HubClient().revision_info(BASE_REPO, "main");
        } catch (const HubError& e) {
            if (e.http_status() == 403 || e.http_status() == 404 || e.kind() == HubError::Kind::NOT_FOUND)
                GTEST_SKIP() << BASE_REPO << " is not served by the Hub here: " << e.what();
            throw;
        }
        TELLWISE_REQUIRE_MICROPHONE();
        if (!mic_->running()) mic_->restart_daemon();
        settings_.whisper_model = BASE_REPO;
        settings_.whisper_language = "en";
        settings_.min_silence_ms = 700;
        VirtualMicrophone::write_alsa_config(tmp_ / "home");
    }
};

TEST_P(FirstWordOnBase, TheFirstWordSurvives) {
    const auto& row = GetParam();
    engine().init_components();  // loads (the first time: downloads) before the microphone opens
    engine().toggle();
    ASSERT_TRUE(engine().is_active());
    ASSERT_TRUE(engine().capture()->get_audio_chunk(FIRST_BLOCK_TIMEOUT)) << "no block from the microphone";
    mic_->play(golden_dir() / "wav" / (row.id + ".wav"));
    ASSERT_TRUE(events_.wait_for_text(RESULT_TIMEOUT)) << testing::PrintToString(events_.states());
    engine().wait_for_transcriptions();
    const auto texts = events_.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(first_word(texts[0]), row.first_word) << texts[0];
    engine().toggle();
}

INSTANTIATE_TEST_SUITE_P(Golden, FirstWordOnBase,
                         ::testing::Values(FirstWordCase{"the_of_the_quick_brown_fox", "s02", "the"},
                                           FirstWordCase{"open_of_open_a_new_paragraph", "s10", "open"},
                                           FirstWordCase{"hello_of_hello_world", "s01", "hello"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tellwise::test
