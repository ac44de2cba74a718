// The default window from start to finish: `tellwise` with no option on a
// private X server beside a tray host, the real openai/whisper-base model
// (int8) from the Hub cache and piper speech through the private PulseAudio.
// Splash, then the window; Ctrl+Space, speech, Ctrl+Space; the text on the
// clipboard as another X11 client reads it, newest in history.json and in
// today's Markdown file under one running total; a second instance refused;
// "Beenden" in the tray ends the process with status 0, no audio left and
// the clipboard's text handed to a clipboard manager.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <regex>
#include <sstream>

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
constexpr auto RESULT_TIMEOUT = 180s;  // base loads from the cache on a loaded 2-core machine
constexpr double LEAD_IN_SECONDS = 0.4;

std::string words(const std::string& text) {
    std::string lower;
    for (unsigned char c : text) lower += static_cast<char>(std::tolower(c));
    static const std::regex word("[a-z0-9']+");
    std::string out;
    for (std::sregex_iterator it(lower.begin(), lower.end(), word), end; it != end; ++it)
        out += (out.empty() ? "" : " ") + it->str();
    return out;
}

int word_count(const std::string& text) {
    std::istringstream in(text);
    int n = 0;
    for (std::string w; in >> w;) ++n;
    return n;
}

// As in the minimal window's test: base hears a word or two of the
// synthesised speech differently from run to run; that is the model.
int misheard_words_allowed(const std::string& spoken) {
    return word_edits(spoken, spoken).words / 4;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

// Near-white pixels in the card's transcript area (the placeholder is grey,
// dictated text is light).
int transcript_ink(const std::string& window_id) {
    const auto shot = capture_window(window_id);
    if (!shot) return -1;
    int n = 0;
    for (int y = shot->height * 50 / 100; y < shot->height * 81 / 100; ++y)
        for (int x = shot->width * 8 / 100; x < shot->width * 92 / 100; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * shot->width + x) * 3;
            n += shot->rgb[i] > 200 && shot->rgb[i + 1] > 200 && shot->rgb[i + 2] > 200;
        }
    return n;
}

// How many windows of the process are on the screen (its menus among them).
std::size_t visible_windows(int pid) {
    const ProcessResult r =
        run_process({find_on_path("xdotool")->string(), "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::size_t n = 0;
    for (const auto& line : split_lines(r.out)) n += !line.empty();
    return n;
}

class DefaultWindowE2E : public AppTestBase {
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
        settings.whisper_model = "openai/whisper-base";
        SettingsManager(user_.data_dir() / "settings.yaml").save(settings);
    }

    void speak(const CorpusCase& utterance) {
        ASSERT_TRUE(mic_->wait_for_recording_stream(START_TIMEOUT)) << "the app records nothing";
        const std::size_t before = recorded_samples();
        mic_->play(utterance.wav);
        const auto wanted = before + static_cast<std::size_t>((utterance.seconds - LEAD_IN_SECONDS) * 16000.0);
        ASSERT_TRUE(wait_until([&] { return recorded_samples() >= wanted; }, START_TIMEOUT))
            << recorded_samples() << " of " << wanted << " samples recorded\n"
            << read_file(log_file());
    }

    fs::path history_file() const { return user_.data_dir() / "history.json"; }
    // history.json's entries, newest first (empty until there is one).
    nlohmann::json history_entries() const {
        if (!fs::exists(history_file())) return nlohmann::json::array();
        auto entries = nlohmann::json::parse(read_file(history_file()), nullptr, false);
        return entries.is_array() ? entries : nlohmann::json::array();
    }
    // The newest entry's text once the history holds n entries.
    std::string newest_entry_once(std::size_t n) const {
        std::string text;
        wait_until(
            [&] {
                const auto entries = history_entries();
                if (entries.size() < n || !entries[0].contains("text")) return false;
                text = entries[0]["text"].get<std::string>();
                return true;
            },
            RESULT_TIMEOUT, 200ms);
        return text;
    }

    // One dictation by the global hotkey; returns what the model heard.
    std::string dictate(const CorpusCase& utterance, std::size_t n) {
        EXPECT_TRUE(xdotool({"key", "ctrl+space"}));
        EXPECT_TRUE(wait_for_log("Tellwise ACTIVE - listening for speech", RESULT_TIMEOUT, n)) << read_file(log_file());
        // A second press at once is inside the debounce: still listening.
        if (n == 1) {
            EXPECT_TRUE(xdotool({"key", "ctrl+space"}));
        }
        speak(utterance);
        EXPECT_EQ(log_count("Tellwise STOPPED"), n - 1) << "the quick second press stopped the recording";
        // Past the debounce for sure: the recording ran for seconds.
        EXPECT_TRUE(xdotool({"key", "ctrl+space"}));
        return newest_entry_once(n);
    }

    fs::path daily_file() const { return dir_ / "home" / "Documents" / "Tellwise" / (today() + ".md"); }

    std::optional<RealSpeechLayout> layout_;
};

TEST_F(DefaultWindowE2E, SplashWindowHotkeyDictationHistoryDailyFileSecondInstanceAndTrayQuit) {
    const auto& utterance = layout_->cases.at("c07");  // "Remind me to water the plants, ..."
    std::optional<ChildProcess> tray_host;
    std::optional<std::string> panel;
    if (const auto trayer = find_on_path("trayer")) {
        tray_host.emplace(std::vector<std::string>{trayer->string(), "--edge", "top", "--align", "left", "--widthtype",
                                                   "pixel", "--width", "200", "--heighttype", "pixel", "--height", "40",
                                                   "--transparent", "false", "--SetDockType", "false",
                                                   "--SetPartialStrut", "false"});
        panel = find_window("panel", START_TIMEOUT);
        ASSERT_TRUE(panel) << "trayer did not come up";
        ASSERT_TRUE(wait_for_selection_owner("_NET_SYSTEM_TRAY_S0", START_TIMEOUT)) << "trayer took no tray";
    }

    ChildProcess app_process({app()}, environment());
    ASSERT_TRUE(wait_for_log("Window shown: 'Tellwise AI'", START_TIMEOUT)) << read_file(log_file());
    const std::string log_at_start = read_file(log_file());
    const auto splash_at = log_at_start.find("Splash screen shown");
    ASSERT_NE(splash_at, std::string::npos) << log_at_start;
    EXPECT_LT(splash_at, log_at_start.find("Loading Default UI...")) << "the splash comes before the window is made";
    const auto window = find_window("Tellwise AI", START_TIMEOUT);
    ASSERT_TRUE(window) << "no window titled 'Tellwise AI'";
    ASSERT_TRUE(wait_for_log("Engine preload complete", RESULT_TIMEOUT)) << read_file(log_file());

    // A second start is refused while this one runs (without a display it
    // says so on standard output instead of in a message box).
    {
        auto second_env = environment();
        second_env["DISPLAY"] = std::nullopt;
        const ProcessResult second = run_process({app()}, second_env, 30s);
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_NE(second.out.find("ERROR: Tellwise is already running!"), std::string::npos) << second.out;
    }

    const int ink_before = transcript_ink(*window);
    const std::string first = dictate(utterance, 1);
    ASSERT_FALSE(first.empty()) << read_file(log_file());
    EXPECT_TRUE(wait_until([&] { return transcript_ink(*window) > ink_before + 150; }, START_TIMEOUT, 200ms))
        << "the text does not show in the window (" << ink_before << " light pixels before, " << transcript_ink(*window)
        << " after)";
    EXPECT_LE(word_edits(first, utterance.text).edits, misheard_words_allowed(utterance.text)) << first;
    EXPECT_TRUE(wait_until(
        [&] {
            const auto clip = read_clipboard_externally();
            return clip && words(*clip) == words(first);
        },
        START_TIMEOUT))
        << "clipboard: " << read_clipboard_externally().value_or("<nothing>");

    EXPECT_EQ(history_entries().size(), 1u);

    const std::string second_text = dictate(utterance, 2);
    ASSERT_FALSE(second_text.empty()) << read_file(log_file());
    EXPECT_EQ(history_entries().size(), 2u) << read_file(history_file());
    EXPECT_LE(word_edits(second_text, utterance.text).edits, misheard_words_allowed(utterance.text)) << second_text;

    // Today's file: both sections, and one footer holding their sum.
    const std::string total = "Total today: " + std::to_string(word_count(first) + word_count(second_text)) + " words*";
    EXPECT_TRUE(
        wait_until([&] { return fs::exists(daily_file()) && read_file(daily_file()).find(total) != std::string::npos; },
                   START_TIMEOUT))
        << daily_file() << ":\n"
        << (fs::exists(daily_file()) ? read_file(daily_file()) : "");
    const std::string daily = read_file(daily_file());
    EXPECT_EQ(count_of(daily, "*Generated by Tellwise AI"), 1u) << daily;
    EXPECT_NE(daily.find(first), std::string::npos) << daily;
    EXPECT_NE(daily.find(second_text), std::string::npos) << daily;

    if (!panel) GTEST_SKIP() << "trayer (Debian package trayer) is not installed: the tray quit was not tried";
    // The idle icon (#94a3b8) in the tray host; its menu's last item quits.
    std::optional<std::pair<int, int>> icon;
    wait_until(
        [&] {
            const auto shot = capture_window(*panel);
            if (!shot) return false;
            long sx = 0, sy = 0, n = 0;
            for (int y = 0; y < shot->height; ++y)
                for (int x = 0; x < shot->width; ++x)
                    if (shot->colour_at(x, y) == "#94a3b8") sx += x, sy += y, ++n;
            if (n < 30) return false;
            icon = std::make_pair(static_cast<int>(sx / n), static_cast<int>(sy / n));
            return true;
        },
        START_TIMEOUT, 100ms);
    ASSERT_TRUE(icon) << "no idle icon in the tray";
    const auto geometry = window_geometry(*panel);
    ASSERT_TRUE(geometry);
    // A clipboard manager, so the shutdown's hand-over of the clipboard shows.
    ChildProcess manager({helper_program("tw_x11_text_field").string(), "--manager"});
    ASSERT_TRUE(manager.wait_for_output("MANAGING", START_TIMEOUT)) << manager.output();
    const std::size_t windows_before = visible_windows(app_process.pid());
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(geometry->x + icon->first),
                         std::to_string(geometry->y + icon->second), "click", "3"}));
    ASSERT_TRUE(wait_until([&] { return visible_windows(app_process.pid()) > windows_before; }, START_TIMEOUT, 100ms))
        << "the tray menu did not open";
    // From the top, "Up" wraps to the last item.
    ASSERT_TRUE(xdotool({"key", "Up", "Return"}));
    const auto status = app_process.wait_for_exit(START_TIMEOUT);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_TRUE(wait_for_log("TELLWISE SHUTDOWN COMPLETE", 1s)) << read_file(log_file());
    EXPECT_TRUE(manager.wait_for_output("SAVED " + to_hex(second_text), START_TIMEOUT))
        << "the clipboard was not handed over at exit: " << manager.output();
    for (const char* folder : {"sessions", "recovery"}) {
        const fs::path p = user_.data_dir() / folder;
        EXPECT_TRUE(!fs::exists(p) || fs::is_empty(p)) << p << " still holds audio";
    }
}

// Quitting while listening asks first, and "Continue Recording" keeps the
// recording going.
TEST_F(DefaultWindowE2E, QuittingWhileListeningAsksAndContinueKeepsRecording) {
    ChildProcess app_process({app()}, environment());
    ASSERT_TRUE(wait_for_log("Window shown: 'Tellwise AI'", START_TIMEOUT)) << read_file(log_file());
    const auto window = find_window("Tellwise AI", START_TIMEOUT);
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_for_log("Engine preload complete", RESULT_TIMEOUT)) << read_file(log_file());
    ASSERT_TRUE(xdotool({"key", "ctrl+space"}));
    ASSERT_TRUE(wait_for_log("Tellwise ACTIVE - listening for speech", RESULT_TIMEOUT)) << read_file(log_file());
    const auto geometry = window_geometry(*window);
    ASSERT_TRUE(geometry);
    // The footer's "Close Tellwise" button, centred near the bottom of the card.
    const auto click_close = [&] {
        return xdotool({"mousemove", std::to_string(geometry->x + geometry->width / 2),
                        std::to_string(geometry->y + geometry->height * 92 / 100), "click", "1"});
    };
    const auto visible_dialog = [&]() -> std::optional<std::string> {
        const ProcessResult found = run_process(
            {find_on_path("xdotool")->string(), "search", "--onlyvisible", "--name", "^Tellwise - Cannot Close$"});
        const auto ids = split_lines(found.out);
        if (ids.empty() || ids.front().empty()) return std::nullopt;
        return ids.front();
    };
    // Keys for the close dialog once it is on the screen, until `done` says
    // they were taken. xdotool's own status does not tell: the dialog may be
    // gone before the key's release reaches it.
    const auto answer_dialog = [&](std::vector<std::string> keys, const std::function<bool()>& done) {
        return wait_until(
            [&] {
                const auto dialog = visible_dialog();
                if (!dialog) return done();
                std::vector<std::string> args{"key", "--window", *dialog};
                args.insert(args.end(), keys.begin(), keys.end());
                (void)xdotool(args);
                return wait_until(done, 2s, 100ms);
            },
            START_TIMEOUT, 200ms);
    };
    ASSERT_TRUE(click_close());
    ASSERT_TRUE(answer_dialog({"Escape"}, [&] { return log_count("Close cancelled - the recording goes on") == 1; }))
        << "no close dialog while listening, or Escape did not cancel\n"
        << read_file(log_file());
    EXPECT_FALSE(app_process.wait_for_exit(1s)) << "the app ended although the user chose to go on";
    EXPECT_EQ(log_count("Tellwise STOPPED"), 0u) << "the recording was stopped";

    // "Discard && Close" is tried offscreen (DefaultWindowAppTest): under a
    // bare X server neither keyboard focus nor a click reached it reliably.
}

}  // namespace
}  // namespace tellwise::test
