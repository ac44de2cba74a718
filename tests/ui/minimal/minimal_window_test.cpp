// The minimal window in this process on a private X server, dictating
// through the virtual microphone with the tiny model.
#include <gtest/gtest.h>

#include "audio/audio_capture.h"
#include "config/tellwise_settings.h"
#include "core/lazy_loader.h"
#include "core/log_capture.h"
#include "stt_fixtures.h"
#include "support/test_support.h"
#include "support/microphone_suite.h"
#include "support/xvfb_server.h"
#include "test_model.h"
#include "engine/tellwise_engine.h"
#include "ui/minimal/minimal_window_look.h"
#include "window_thread.h"

using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

// Generous: with every test program running at once on two cores a
// transcription that takes a fraction of a second alone can take minutes.
constexpr auto RESULT_TIMEOUT = 180s;

// Runs the window with the real engine on a private user folder. Member order matters: `running_`
// is destroyed first and closes the window, while `dir_` goes last, after what was set up inside
// it.
class MinimalWindowTest : public WithVirtualMicrophone<::testing::Test> {
protected:
    void SetUp() override {
        TELLWISE_REQUIRE_X11();
        TELLWISE_REQUIRE_TINY_MODEL();
        TELLWISE_REQUIRE_MICROPHONE();
        VirtualMicrophone::write_alsa_config(dir_ / "home");
        // Points model lookups at a loopback port, so a model can come just from the cache laid
        // out below. The test of a missing model depends on this, as "small" would otherwise be
        // fetched.
        env_.set("HF_ENDPOINT", "http://127.0.0.1:9");
        lay_out_cached_model(dir_ / "hf", "tiny");
        // `window_` was constructed from `settings_` before SetUp runs, so these changes count on
        // the window looking at this object later, when it makes the engine.
        settings_.whisper_model = "tiny";
        settings_.min_silence_ms = 700;
        settings_.min_speech_ms = 32;  // the tiny model needs the utterance from its first sound
    }
    void open_window() { ASSERT_TRUE(running_.open(60s)) << "the window did not come up"; }
    void wait_until_closed() { running_.wait_until_closed(); }
    // Null until the first toggle has made the engine, so tests call it after they have seen the
    // window react.
    TellwiseEngine* engine() { return dynamic_cast<TellwiseEngine*>(window_.engine()); }
    std::string history(const std::string& expected) {
        return wait_for_value([this] { return window_.history_text(); }, expected, RESULT_TIMEOUT);
    }
    std::string status(const std::string& expected, std::chrono::milliseconds timeout = 60s) {
        return wait_for_value([this] { return window_.status_text(); }, expected, timeout);
    }

    TempDir dir_;
    IsolatedUser user_{dir_.path()};
    ScopedEnv env_;
    ScopedLogCapture log_;
    TellwiseSettings settings_;
    MinimalWindow window_{settings_};
    RunningWindow running_{window_};
};

TEST_F(MinimalWindowTest, ADictationAppearsInTheHistory) {
    open_window();
    EXPECT_EQ(status(READY_TEXT), READY_TEXT);
    EXPECT_EQ(window_.engine(), nullptr) << "the engine is made on the first toggle";
    EXPECT_EQ(window_.history_text(), "");

    window_.request_toggle();
    ASSERT_EQ(status("Listening... Speak now!"), "Listening... Speak now!");
    ASSERT_NE(engine(), nullptr);
    // Sound must already be flowing before the file is played, or its first words would be lost
    // and the exact text below would not match.
    ASSERT_TRUE(wait_until([&] { return engine()->input_level().has_value(); }, 30s)) << "no sound from the microphone";
    mic_->play(golden_dir() / "wav" / "s05.wav");

    const std::string line = "\xE2\x96\xBA Make this formal, we need the numbers by Friday.\n";
    EXPECT_EQ(history(line), line);
    // One spoken sentence must count as one transcription; a split at the comma's pause would give
    // two.
    EXPECT_EQ(engine()->stats().transcriptions, 1);

    window_.request_toggle();
    EXPECT_EQ(status(READY_TEXT), READY_TEXT);
    window_.request_close();
    wait_until_closed();
    EXPECT_EQ(running_.code(), 0);
    EXPECT_FALSE(engine()->is_active());
}

TEST_F(MinimalWindowTest, AMissingModelOfflineIsShownAsAnError) {
    // Must come before the toggle that makes the engine; just "tiny" was put into the cache.
    settings_.whisper_model = "small";
    open_window();
    window_.request_toggle();
    // Waits for a prefix with a helper that compares whole strings: a text starting with "Error: "
    // is reported as "error", while other text passes through and shows up in the failure message.
    const std::string shown = wait_for_value(
        [this]() -> std::optional<std::string> {
            auto text = window_.status_text();
            if (text && text->rfind("Error: ", 0) == 0) return std::string("error");
            return text;
        },
        "error", 60s);
    ASSERT_EQ(shown, "error");
    // Read again because the wait above replaced the real message by "error".
    const auto text = window_.status_text();
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Speech model 'small' is missing"), std::string::npos) << *text;
    EXPECT_FALSE(engine()->is_active());
}

// There is no second toggle here, so closing alone has to stop the engine and release the
// microphone capture below it.
TEST_F(MinimalWindowTest, ClosingWhileListeningStopsTheEngine) {
    open_window();
    window_.request_toggle();
    ASSERT_EQ(status("Listening... Speak now!"), "Listening... Speak now!");
    window_.request_close();
    wait_until_closed();
    EXPECT_EQ(running_.code(), 0);
    EXPECT_FALSE(engine()->is_active());
    EXPECT_FALSE(engine()->capture()->is_active());
    // A live window answers within the time; a closed one refuses at once.
    EXPECT_FALSE(window_.history_text(30s)) << "the window is gone";
}

}  // namespace
}  // namespace tellwise::test
