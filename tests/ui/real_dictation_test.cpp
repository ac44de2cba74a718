// Real dictation from start to finish: the tellwise program on a private X
// server and a private sound server, with the real openai/whisper-base
// model (int8, as users run it) from the Hub cache. Piper speech is played
// into the virtual microphone between two presses of the hotkey, and the
// words spoken (but for a few the model mishears) must come back in the
// history and on the clipboard.
#include <gtest/gtest.h>

#include <regex>

#include "app_test_base.h"
#include "config/settings_manager.h"
#include "real_speech.h"
#include "support/x11_clients.h"
#include "support/x11_screenshot.h"
#include "support/xvfb_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

constexpr auto START_TIMEOUT = 60s;
// The first dictation loads base from the cache; a loaded 2-core machine
// takes its time.
constexpr auto RESULT_TIMEOUT = 180s;
constexpr double LEAD_IN_SECONDS = 0.4;  // the quiet before the first word of a corpus file

// Lower case, words only: what the model's punctuation choices must not change.
std::string words(const std::string& text) {
    std::string lower;
    for (unsigned char c : text) lower += static_cast<char>(std::tolower(c));
    static const std::regex word("[a-z0-9']+");
    std::string out;
    for (std::sregex_iterator it(lower.begin(), lower.end(), word), end; it != end; ++it)
        out += (out.empty() ? "" : " ") + it->str();
    return out;
}

// The speech is synthesised anew for each preparation and passes a sound
// server on its way in, and base int8 hears a word or two of it otherwise
// from run to run ("ponds", "barns" for "plants"; from the file itself it
// hears every word right): that is the model, not the front end. A quarter
// of the words still tells a transcription from garbage; what the front end
// must show is exactly what the model heard.
int misheard_words_allowed(const std::string& spoken) { return word_edits(spoken, spoken).words / 4; }

class RealDictation : public AppTestBase {
protected:
    void SetUp() override {
        TELLWISE_REQUIRE_X11();
        TELLWISE_REQUIRE_XDOTOOL();
        layout_ = real_speech_layout();
        if (!layout_) GTEST_SKIP() << real_speech_missing();
        if (!layout_->models.count("base")) GTEST_SKIP() << "openai/whisper-base was not prepared";
        TELLWISE_REQUIRE_MICROPHONE();
        VirtualMicrophone::write_alsa_config(dir_ / "home");
        hf_home_ = layout_->root / "hf";
        TellwiseSettings settings;
        settings.whisper_model = "openai/whisper-base";  // named as a user names it; found in the cache
        SettingsManager(user_.data_dir() / "settings.yaml").save(settings);
    }

    // Plays a corpus case and waits until the program holds all of it.
    void speak(const CorpusCase& utterance) {
        ASSERT_TRUE(mic_->wait_for_recording_stream(START_TIMEOUT)) << "the app records nothing";
        mic_->play(utterance.wav);
        const auto wanted = static_cast<std::size_t>((utterance.seconds - LEAD_IN_SECONDS) * 16000.0);
        ASSERT_TRUE(wait_until([&] { return recorded_samples() >= wanted; }, START_TIMEOUT))
            << recorded_samples() << " of " << wanted << " samples recorded\n"
            << read_file(log_file());
    }

    // The text of the program's "Whisper result" log line, once there.
    std::string whisper_result() const {
        std::string text;
        const std::regex line("Whisper result: '(.*)' \\(confidence");
        wait_until(
            [&] {
                std::smatch m;
                const std::string log = fs::exists(log_file()) ? read_file(log_file()) : std::string();
                if (!std::regex_search(log, m, line)) return false;
                text = m[1];
                return true;
            },
            RESULT_TIMEOUT, 200ms);
        return text;
    }

    std::optional<RealSpeechLayout> layout_;
};

TEST_F(RealDictation, MinimalWindowHotkeyToHistoryAndClipboard) {
    const auto& utterance = layout_->cases.at("c07");  // "Remind me to water the plants, ..."
    ChildProcess window({app(), "--minimal"}, environment());
    ASSERT_TRUE(window.wait_for_output("Window mode active. Close window to exit.", START_TIMEOUT)) << window.output();
    const auto id = find_window("Tellwise by Bravik", START_TIMEOUT);
    ASSERT_TRUE(id) << "no window titled 'Tellwise by Bravik'";
    const auto history_ink = [&] {
        // Text in the history well: pixels of another colour in the lower
        // part of the window, where the well is.
        const auto shot = capture_window(*id);
        if (!shot) return -1;
        const int top = shot->height * 62 / 100, bottom = shot->height - 40;
        return shot->count_other("#0d0d1a", 30, top, shot->width - 40, bottom);
    };
    const int ink_before = history_ink();
    // The window's own Ctrl+Shift+V works while it has the focus.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", *id}));
    ASSERT_TRUE(xdotool({"key", "--window", *id, "ctrl+shift+v"}));
    ASSERT_TRUE(wait_for_log("Tellwise ACTIVE - listening for speech", RESULT_TIMEOUT)) << read_file(log_file());
    speak(utterance);
    ASSERT_TRUE(xdotool({"key", "--window", *id, "ctrl+shift+v"}));

    const std::string text = whisper_result();
    ASSERT_FALSE(text.empty()) << read_file(log_file());
    EXPECT_LE(word_edits(text, utterance.text).edits, misheard_words_allowed(utterance.text)) << text;
    // The history shows it, and the clipboard holds it.
    EXPECT_TRUE(wait_until([&] { return history_ink() > ink_before + 200; }, START_TIMEOUT))
        << "no text appeared in the history";
    EXPECT_TRUE(wait_until([&] {
        const auto clip = read_clipboard_externally();
        return clip && words(*clip) == words(text);
    }, START_TIMEOUT)) << "clipboard: " << read_clipboard_externally().value_or("<nothing>");
    EXPECT_TRUE(wait_for_log("Copied to clipboard", START_TIMEOUT));
}

TEST_F(RealDictation, TrayHotkeyToClipboard) {
    // The same utterance as in the window: through the microphone base hears
    // some of the corpus's names differently from the file ("Elm Street" as
    // "Alne Street"), which would test the model rather than the front end.
    const auto& utterance = layout_->cases.at("c07");
    ChildProcess tray({app(), "--tray"}, environment());
    ASSERT_TRUE(tray.wait_for_output("Double-click tray icon or press hotkey to start", START_TIMEOUT))
        << tray.output();
    // The global hotkey (toggle_hotkey), wherever the focus is.
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+v"}));
    ASSERT_TRUE(wait_for_log("Tellwise ACTIVE - listening for speech", RESULT_TIMEOUT)) << read_file(log_file());
    speak(utterance);
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+v"}));

    const std::string text = whisper_result();
    ASSERT_FALSE(text.empty()) << read_file(log_file());
    EXPECT_LE(word_edits(text, utterance.text).edits, misheard_words_allowed(utterance.text)) << text;
    EXPECT_TRUE(wait_until([&] {
        const auto clip = read_clipboard_externally();
        return clip && words(*clip) == words(text);
    }, START_TIMEOUT)) << "clipboard: " << read_clipboard_externally().value_or("<nothing>");
}

}  // namespace
}  // namespace tellwise::test
