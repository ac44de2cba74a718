// The tellwise program as a user meets it, on a private X server with a
// private PulseAudio: `tellwise --minimal` shows its window and dictates into
// its history; `tellwise --tray` sits in a tray host (trayer, an XEmbed tray)
// and its menu and hotkey toggle recording; a second start is refused.
#include <gtest/gtest.h>

#include <thread>

#include "app_test_base.h"
#include "config/settings_manager.h"
#include "core/lazy_loader.h"
#include "stt_fixtures.h"
#include "support/test_support.h"
#include "support/microphone_suite.h"
#include "support/x11_clients.h"
#include "support/x11_screenshot.h"
#include "support/xvfb_server.h"
#include "test_model.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tellwise::test {
namespace {

constexpr auto START_TIMEOUT = 60s;
// Generous: with every test program running at once on two cores a
// transcription that takes a fraction of a second alone can take minutes.
constexpr auto RESULT_TIMEOUT = 180s;

// The bounding box of a set of pixels. With exclusive ends the width is x1 - x0: from x0 = 39 to
// x1 = 361 it is 322, and cx() is 200.
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
    int count = 0;
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
};

// Where the pixels of one colour are, within rows [from, to).
Box find_colour(const Screenshot& shot, const std::string& colour, int from = 0, int to = 1 << 20) {
    // The box starts inside out, so the first hit sets all four sides. Without a hit count stays 0
    // and x1 - x0 is negative, so check count before using the sides. Pixels of unrelated elements
    // in the same colour are joined into one box, which is why callers narrow the rows.
    Box box{shot.width, shot.height, 0, 0, 0};
    for (int y = std::max(0, from); y < std::min(shot.height, to); ++y)
        for (int x = 0; x < shot.width; ++x)
            if (shot.colour_at(x, y) == colour) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x + 1);
                box.y1 = std::max(box.y1, y + 1);
                ++box.count;
            }
    return box;
}

// The window's picture once `ready` holds for it (painting and pointer
// moves take effect some time after the event that asked for them); the
// last picture taken when it never does.
std::optional<Screenshot> capture_when(const std::string& id, const std::function<bool(const Screenshot&)>& ready,
                                       std::chrono::milliseconds timeout = START_TIMEOUT) {
    std::optional<Screenshot> shot;
    wait_until(
        [&] {
            if (auto next = capture_window(id)) shot = std::move(next);
            return shot && ready(*shot);
        },
        timeout, 100ms);
    return shot;
}

// How many windows of the process are on the screen (its tray icon, its
// menus).
std::size_t visible_windows(int pid) {
    const ProcessResult r =
        run_process({find_on_path("xdotool")->string(), "search", "--onlyvisible", "--pid", std::to_string(pid)});
    std::size_t n = 0;
    for (const auto& line : split_lines(r.out)) n += !line.empty();
    return n;
}

// Pixels light enough to be text on the dark background.
int light_pixels(const Screenshot& shot, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // Rows follow each other with three bytes per pixel: in a shot 400 wide, pixel (3, 2)
            // starts at (2 * 400 + 3) * 3 = 2409. Nothing is clipped here, so the rectangle has to
            // lie inside the shot.
            const auto i = static_cast<std::size_t>((y * shot.width + x) * 3);
            // All three channels have to be bright. The accent #667eea has a red value of 102 and
            // is therefore not counted as text.
            if (shot.rgb[i] > 150 && shot.rgb[i + 1] > 150 && shot.rgb[i + 2] > 150) ++n;
        }
    return n;
}

class TellwiseApp : public AppTestBase {
protected:
    void SetUp() override {
        TELLWISE_REQUIRE_X11();
        TELLWISE_REQUIRE_XDOTOOL();
        TELLWISE_REQUIRE_TINY_MODEL();
        // The skip returns from SetUp and the test body is not run. ImageMagick's import has to be
        // on the path for these tests.
        if (!find_on_path("import")) GTEST_SKIP() << "import (Debian package imagemagick) is not installed";
        TELLWISE_REQUIRE_MICROPHONE();
        VirtualMicrophone::write_alsa_config(dir_ / "home");
        lay_out_cached_model(dir_ / "hf", "tiny");
        TellwiseSettings settings;
        settings.whisper_model = "tiny";
        settings.min_silence_ms = 700;
        settings.min_speech_ms = 32;  // the tiny model needs the utterance from its first sound
        // The program runs as a separate process, so its settings are passed through a file and
        // have to be saved before it starts.
        SettingsManager(user_.data_dir() / "settings.yaml").save(settings);
    }

    // Right-clicks the tray icon and returns once its menu is on the screen
    // (the menu has the keyboard from then on).
    ::testing::AssertionResult open_tray_menu(const ChildProcess& tray, const std::string& x, const std::string& y) {
        const std::size_t before = visible_windows(tray.pid());
        if (auto clicked = xdotool({"mousemove", x, y, "click", "3"}); !clicked) return clicked;
        if (wait_until([&] { return visible_windows(tray.pid()) > before; }, START_TIMEOUT, 100ms))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the tray menu did not open";
    }
};

TEST_F(TellwiseApp, MinimalWindowShowsItsWidgetsAndADictationLandsInItsHistory) {
    ChildProcess window({app(), "--minimal"}, environment());
    ASSERT_TRUE(window.wait_for_output("Window mode active. Close window to exit.", START_TIMEOUT))
        << window.output() << read_file(log_file());
    const auto id = find_window("Tellwise by Bravik", START_TIMEOUT);
    ASSERT_TRUE(id) << "no window titled 'Tellwise by Bravik'";
    const auto geometry = window_geometry(*id);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 400);
    EXPECT_EQ(geometry->height, 500);

    // The pointer off the window: a button under it shows its hover colour.
    ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
    auto before = capture_when(*id, [&](const Screenshot& shot) {
        const Box dot = find_colour(shot, "#666666");
        return dot.count > 150 && find_colour(shot, "#16213e", dot.y1, geometry->height - 60).count > 3000;
    });
    ASSERT_TRUE(before);
    EXPECT_EQ(before->colour_at(3, 3), "#1a1a2e") << "the window's background";
    const Box dot = find_colour(*before, "#666666");
    EXPECT_GT(dot.count, 150) << "the idle status dot";
    EXPECT_LE(dot.x1 - dot.x0, 17);
    const Box title = find_colour(*before, "#667eea");
    EXPECT_GT(title.count, 30) << "the title in the accent colour";
    EXPECT_LT(title.y1, dot.y0) << "the header above the status row";
    // The button (and, at the bottom, the statistics bar) on the button colour.
    const Box button = find_colour(*before, "#16213e", dot.y1, geometry->height - 60);
    EXPECT_GT(button.count, 3000) << "the microphone button";
    EXPECT_GT(button.y0, dot.y1);
    // The level meter: 320 x 20 inside a 1 px #333333 frame, below the button.
    const Box frame = find_colour(*before, "#333333", button.y1);
    EXPECT_EQ(frame.x1 - frame.x0, 322);
    EXPECT_EQ(frame.y1 - frame.y0, 22);
    EXPECT_EQ(before->count("#0d0d1a", frame.x0 + 1, frame.y0 + 1, frame.x1 - 1, frame.y1 - 1), 320 * 20);
    // The history well below it, empty.
    const Box well = find_colour(*before, "#0d0d1a", frame.y1 + 1);
    EXPECT_GT(well.y1 - well.y0, 100) << "eight lines of history";
    EXPECT_GT(well.x1 - well.x0, 300);
    const int history_text_before = light_pixels(*before, well.x0, well.y0, well.x1, well.y1);
    EXPECT_EQ(before->colour_at(3, geometry->height - 3), "#16213e") << "the statistics bar";

    // A second start is refused while this one runs, with the plain message
    // where no window can be shown.
    auto second_env = environment();
    second_env["DISPLAY"] = std::nullopt;
    const ProcessResult second = run_process({app(), "--tray"}, second_env, 30s);
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.out.find("ERROR: Tellwise is already running!"), std::string::npos) << second.out;

    // Press the microphone button.
    ASSERT_TRUE(xdotool({"mousemove", "--window", *id, std::to_string(button.cx()), std::to_string(button.cy()),
                         "click", "1"}));
    ASSERT_TRUE(wait_for_log("Tellwise ACTIVE - listening for speech", START_TIMEOUT)) << read_file(log_file());
    ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
    auto listening = capture_when(*id, [&](const Screenshot& shot) {
        return find_colour(shot, "#667eea").count > title.count + 3000 && find_colour(shot, "#666666").count == 0;
    });
    ASSERT_TRUE(listening);
    EXPECT_GT(find_colour(*listening, "#667eea").count, title.count + 3000) << "the button turns to the accent";
    EXPECT_EQ(find_colour(*listening, "#666666").count, 0) << "the dot is no longer idle";

    // The server keeps what it hears for a recording stream from the moment
    // the stream runs, however long its first blocks take to arrive.
    ASSERT_TRUE(mic_->wait_for_recording_stream(START_TIMEOUT)) << "the app records nothing";
    mic_->play(golden_dir() / "wav" / "s05.wav");
    ASSERT_TRUE(wait_for_log("Whisper result: 'Make this formal, we need the numbers by Friday.'", RESULT_TIMEOUT))
        << read_file(log_file());
    auto after = capture_when(*id, [&](const Screenshot& shot) {
        return light_pixels(shot, well.x0, well.y0, well.x1, well.y1) > history_text_before + 40;
    });
    ASSERT_TRUE(after);
    EXPECT_GT(light_pixels(*after, well.x0, well.y0, well.x1, well.y1), history_text_before + 40)
        << "the dictated text shows in the history";
}

TEST_F(TellwiseApp, TrayIconSitsInTheTrayAndItsMenuAndHotkeyToggleRecording) {
    if (!find_on_path("trayer")) GTEST_SKIP() << "trayer (Debian package trayer) is not installed";
    ChildProcess tray_host({find_on_path("trayer")->string(), "--edge", "top", "--align", "left", "--widthtype",
                            "pixel", "--width", "200", "--heighttype", "pixel", "--height", "40", "--transparent",
                            "false", "--SetDockType", "false", "--SetPartialStrut", "false"});
    const auto panel = find_window("panel", START_TIMEOUT);
    ASSERT_TRUE(panel) << "trayer did not come up";
    ASSERT_TRUE(wait_for_selection_owner("_NET_SYSTEM_TRAY_S0", START_TIMEOUT)) << "trayer took no tray";

    ChildProcess tray({app(), "--tray"}, environment());
    ASSERT_TRUE(tray.wait_for_output("Double-click tray icon or press hotkey to start", START_TIMEOUT))
        << tray.output();
    EXPECT_NE(tray.output().find("Hotkey: ctrl+shift+v"), std::string::npos);
    EXPECT_NE(tray.output().find("Speak. Type. Done."), std::string::npos);

    // The idle icon appears in the tray host.
    const auto icon_in_tray = [&](const std::string& colour) -> std::optional<Box> {
        const auto shot = capture_when(*panel, [&](const Screenshot& s) { return find_colour(s, colour).count > 30; });
        if (!shot || find_colour(*shot, colour).count <= 30) return std::nullopt;
        return find_colour(*shot, colour);
    };
    const auto idle = icon_in_tray("#666666");
    ASSERT_TRUE(idle) << "no idle icon in the tray\n" << read_file(log_file());
    const auto panel_geometry = window_geometry(*panel);
    ASSERT_TRUE(panel_geometry);
    const std::string icon_x = std::to_string(panel_geometry->x + idle->cx());
    const std::string icon_y = std::to_string(panel_geometry->y + idle->cy());

    // Its menu's first item starts recording.
    ASSERT_TRUE(open_tray_menu(tray, icon_x, icon_y));
    ASSERT_TRUE(xdotool({"key", "Down", "Return"}));
    ASSERT_TRUE(wait_for_log("Tellwise ACTIVE - listening for speech", START_TIMEOUT)) << read_file(log_file());
    EXPECT_TRUE(icon_in_tray("#667eea")) << "the icon turns to the listening colour";

    // The hotkey stops it.
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+v"}));
    ASSERT_TRUE(wait_for_log("Tellwise STOPPED", START_TIMEOUT)) << read_file(log_file());
    EXPECT_TRUE(icon_in_tray("#666666"));

    // And again on, then "Quit Tellwise" (the last item) stops the engine and ends.
    ASSERT_TRUE(xdotool({"key", "ctrl+shift+v"}));
    ASSERT_TRUE(wait_for_log("Tellwise ACTIVE - listening for speech", START_TIMEOUT, 2));
    ASSERT_TRUE(open_tray_menu(tray, icon_x, icon_y));
    ASSERT_TRUE(xdotool({"key", "Up", "Return"}));
    const auto exited = tray.wait_for_exit(START_TIMEOUT);
    ASSERT_TRUE(exited) << "the tray app did not quit\n" << tray.output();
    const int status = *exited;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << tray.output();
    const std::string log = read_file(log_file());
    const auto quit_at = log.find("Quitting from the tray menu");
    ASSERT_NE(quit_at, std::string::npos) << log;
    EXPECT_NE(log.find("Tellwise STOPPED", quit_at), std::string::npos) << "the engine stops before the icon goes";
}

}  // namespace
}  // namespace tellwise::test
