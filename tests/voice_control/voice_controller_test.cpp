// The controller's command logic over scripted recogniser output (Vosk's own
// JSON texts) with a clock the script moves, and its life cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "controller_harness.h"

using namespace tellwise;
using namespace tellwise::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Calls = std::vector<std::string>;

// One row is a script and everything it should cause. The times in the steps are the controller's
// monotonic seconds, so the gaps between them decide which cooldown or duplicate rule applies.
struct CommandCase {
    std::string name;
    std::vector<ScriptStep> steps;
    // A callback that throws is listed as well, because the harness records its name first.
    Calls calls;              // callbacks run, in order
    // Joined with blanks, in playing order: a start callback that fails gives "start error".
    std::string cues;         // tones after the ready tone
    std::string log = "";     // a line that must have been logged
    std::string failing = ""; // this callback throws
};
TELLWISE_PRINT_ROW_BY_NAME(CommandCase)

class VoiceCommands : public ControllerHarness, public ::testing::WithParamInterface<CommandCase> {};

// The script is worked through and the controller stopped before anything is compared, so these
// are final values. Each row checks the callbacks, the tones and the counters against each other,
// which catches a command that runs without being counted or the reverse.
TEST_P(VoiceCommands, RunWhatTheRulesAllow) {
    const CommandCase& row = GetParam();
    auto controller = make_controller(recording_callbacks(row.failing));
    run_script(*controller, row.steps);
    EXPECT_EQ(calls(), row.calls);
    // The ready tone comes from the start itself, so a row that runs nothing still expects it,
    // without a trailing blank.
    EXPECT_EQ(cues(), row.cues.empty() ? "ready" : "ready " + row.cues);
    if (!row.log.empty()) {
        EXPECT_TRUE(logged(row.log)) << "missing: " << row.log;
    }
    const auto stats = controller->get_stats();
    // The number of callbacks can stand for the number of commands because these rows set all six
    // callbacks. A skipped duplicate or a rejected phrase adds to neither.
    EXPECT_EQ(stats.commands_heard, static_cast<int>(row.calls.size()));
    int starts = 0, stops = 0, closes = 0, themes = 0;
    // The expected counters are derived from the row's callbacks, each comparison adding 0 or 1.
    // The three themes share one counter, so dark, light and frost in one script give themes = 3
    // and leave the others at 0.
    for (const auto& c : row.calls) {
        starts += c == "start";
        stops += c == "stop";
        closes += c == "close";
        themes += c == "dark" || c == "light" || c == "frost";
    }
    EXPECT_EQ(stats.start_commands, starts);
    EXPECT_EQ(stats.stop_commands, stops);
    EXPECT_EQ(stats.close_commands, closes);
    EXPECT_EQ(stats.theme_commands, themes);
}

// The rows fix the limits from both sides. A stop 0.5 s after a start is ignored and one 1 s after
// it runs. The same stop again after 1.5 s is a duplicate, after 2.5 s a new command. Unknown
// words around start or stop are dropped as long as the phrase has at most four words, but exit
// must match exactly, since closing the application on a misheard phrase costs more than saying it
// again. A partial result can run a command, and the final result that follows must then not run
// it a second time.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, VoiceCommands,
    ::testing::Values(
        CommandCase{"wake_word_alone_runs_nothing",
                    {partial(1000, "dictation"), final_result(1000.5, "dictation")},
                    {}, "", "VOSK heard: 'dictation'"},
        CommandCase{"partial_then_final_within_2s_runs_once",
                    {partial(1000, "dictation"), partial(1000.5, "dictation stop"), final_result(1002.0, "dictation stop")},
                    {"stop"}, "stop", "Skipping duplicate command: 'dictation stop' (already executed)"},
        CommandCase{"repeated_partials_run_once",
                    {partial(1000, "dictation start"), partial(1000.5, "dictation start"),
                     partial(1001, "dictation start"), final_result(1001.4, "dictation start")},
                    {"start"}, "start", "PARTIAL START: 'dictation start'"},
        CommandCase{"stop_within_the_cooldown_after_start_is_ignored",
                    {final_result(1000, "dictation start"), final_result(1000.5, "dictation stop")},
                    {"start"}, "start"},
        CommandCase{"start_and_stop_one_second_apart_both_run",
                    {final_result(1000, "dictation start"), final_result(1001, "dictation stop")},
                    {"start", "stop"}, "start stop", "Recording stopped via voice command"},
        CommandCase{"stop_twice_1_5s_apart_runs_once",
                    {final_result(1000, "dictation stop"), final_result(1001.5, "dictation stop")},
                    {"stop"}, "stop", "Skipping duplicate command"},
        CommandCase{"stop_twice_2_5s_apart_runs_twice",
                    {final_result(1000, "dictation stop"), final_result(1002.5, "dictation stop")},
                    {"stop", "stop"}, "stop stop"},
        CommandCase{"unk_before_exit_does_not_close",
                    {final_result(1000, "[unk] dictation exit")},
                    {}, "",
                    "EXIT REJECTED (not exact match): '[unk] dictation exit' - must be exactly 'dictation exit'"},
        CommandCase{"unk_before_exit_in_a_partial_does_not_close",
                    {partial(1000, "[unk] dictation exit"), final_result(1001, "[unk] dictation exit")},
                    {}, "", "PARTIAL EXIT REJECTED (not exact): '[unk] dictation exit'"},
        CommandCase{"unk_after_exit_does_not_close",
                    {partial(1000, "dictation exit [unk]"), final_result(1001, "dictation exit [unk]")},
                    {}, "", "EXIT REJECTED (not exact match): 'dictation exit [unk]'"},
        CommandCase{"bare_exit_closes",
                    {final_result(1000, "dictation exit")},
                    {"close"}, "stop", "App closing via voice command"},
        CommandCase{"exit_in_a_partial_closes_once",
                    {partial(1000, "dictation exit"), final_result(1000.6, "dictation exit")},
                    {"close"}, "stop", "PARTIAL EXIT: 'dictation exit'"},
        CommandCase{"unk_before_stop_stops",
                    {final_result(1000, "[unk] dictation stop")},
                    {"stop"}, "stop", "[CMD] text='[unk] dictation stop' | clean='dictation stop' | cmd='stop'"},
        CommandCase{"unk_after_stop_stops",
                    {final_result(1000, "dictation stop [unk]")}, {"stop"}, "stop", "OFF command: 'dictation stop [unk]'"},
        CommandCase{"several_unk_before_start_start",
                    {partial(1000, "[unk] [unk] dictation start")}, {"start"}, "start", "START command:"},
        CommandCase{"four_words_stop",
                    {final_result(1000, "dictation stop [unk] [unk]")}, {"stop"}, "stop"},
        CommandCase{"five_words_run_nothing",
                    {final_result(1000, "dictation stop [unk] [unk] [unk]")}, {}, "", "5 words"},
        CommandCase{"five_words_in_a_partial_run_nothing",
                    {partial(1000, "dictation stop [unk] [unk] [unk]")}, {}, ""},
        CommandCase{"wake_word_twice_runs_nothing",
                    {partial(1000, "dictation dictation stop"), final_result(1000.5, "dictation dictation stop")},
                    {}, ""},
        CommandCase{"command_word_before_the_wake_word_runs_nothing",
                    {final_result(1000, "stop dictation start")}, {}, "",
                    "Rejected (doesn't start with 'dictation' after cleaning): 'stop dictation start'"},
        CommandCase{"a_partial_shorter_than_a_command_runs_nothing",
                    {partial(1000, "dictation sto")}, {}, ""},
        CommandCase{"unk_alone_runs_nothing", {final_result(1000, "[unk]"), partial(1001, "[unk]")}, {}, ""},
        CommandCase{"dark_theme", {final_result(1000, "dictation dark")}, {"dark"}, "start",
                    "Theme changed to DARK via voice command"},
        CommandCase{"light_theme", {partial(1000, "dictation light"), final_result(1001, "dictation light")},
                    {"light"}, "start", "PARTIAL THEME: 'dictation light'"},
        CommandCase{"frost_theme", {final_result(1000, "dictation frost")}, {"frost"}, "start",
                    "THEME FROST command: 'dictation frost'"},
        CommandCase{"themes_one_second_apart_all_run",
                    {final_result(1000, "dictation dark"), final_result(1001, "dictation light"),
                     final_result(1002, "dictation frost")},
                    {"dark", "light", "frost"}, "start start start"},
        CommandCase{"upper_case_and_blanks_are_forgiven",
                    {raw_final(1000, R"({"text" : "  Dictation Start  "})")}, {"start"}, "start"},
        CommandCase{"malformed_results_are_ignored",
                    {raw_final(1000, "not json"), raw_partial(1000.1, "{"), raw_final(1000.2, "[1, 2]"),
                     raw_final(1000.3, R"({"text" : 5})"), raw_partial(1000.4, R"({"partial" : null})"),
                     raw_final(1000.5, "{}"), final_result(1001, "dictation start")},
                    {"start"}, "start"},
        CommandCase{"a_recogniser_error_is_logged_and_listening_goes_on",
                    {recognizer_failure(1000), final_result(1001, "dictation start")},
                    {"start"}, "start", "Listen loop error: scripted recognizer failure"},
        CommandCase{"a_failing_start_callback_counts_and_sounds_the_error_tone",
                    {final_result(1000, "dictation start")},
                    {"start"}, "start error", "Start recording callback failed: start broke", "start"},
        CommandCase{"a_failing_exit_callback_counts_and_sounds_the_error_tone",
                    {final_result(1000, "dictation exit")},
                    {"close"}, "stop error", "Close app callback failed: close broke", "close"},
        CommandCase{"a_failing_theme_callback_counts_and_sounds_the_error_tone",
                    {final_result(1000, "dictation frost")},
                    {"frost"}, "start error", "Theme frost callback failed: frost broke", "frost"}),
    [](const auto& info) { return info.param.name; });

// Counting and tones do not depend on a callback being set; only the effect is missing. Recording
// and exit commands warn about that, while for a theme the test checks just that no change is
// claimed.
TEST_F(ControllerHarness, CommandsWithoutCallbacksCountAndWarnForRecordingAndExit) {
    auto controller = make_controller();
    // The commands are a second apart, enough to clear the cooldown that would otherwise swallow
    // some of them.
    run_script(*controller, {final_result(1000, "dictation start"), final_result(1001, "dictation stop"),
                             final_result(1002, "dictation exit"), final_result(1003, "dictation dark")});
    // Exit shares the stop tone and a theme shares the start tone, hence two stops in a row and a
    // start at the end.
    EXPECT_EQ(cues(), "ready start stop stop start");
    for (const char* warning : {"No on_start_recording callback set", "No on_stop_recording callback set",
                                "No on_close_app callback set"})
        EXPECT_TRUE(logged(warning)) << warning;
    EXPECT_FALSE(logged("Theme changed to DARK")) << "no callback, so no theme changed";
    const auto stats = controller->get_stats();
    EXPECT_EQ(stats.commands_heard, 4);
    EXPECT_EQ(stats.theme_commands, 1);
}

TEST_F(ControllerHarness, CooldownsFollowTheMonotonicClockNotTheWallClock) {
    // The wall clock set back an hour between two commands (a time-zone or
    // NTP correction) must not silence voice control.
    VoiceControlCallbacks callbacks = recording_callbacks();
    // The init-capture copies the recording callback before the assignment replaces it, so the new
    // callback can still record "start" and does not call itself.
    callbacks.on_start_recording = [&, record = callbacks.on_start_recording] {
        record();
        // The wall clock drops from 1800000000 to 1799996400 while the script's clock goes from
        // 1000 to 1001. Measured on the wall clock, the stop would come 3599 or more seconds
        // before the start and look like it was still cooling down.
        wall_ = wall_ - 3600.0;
    };
    // The callbacks are handed over here, so the replacement above has to come first.
    auto controller = make_controller(callbacks);
    run_script(*controller, {final_result(1000, "dictation start"), final_result(1001, "dictation stop")});
    EXPECT_EQ(calls(), (Calls{"start", "stop"}));
}

TEST_F(ControllerHarness, PauseAndResumeKeepListening) {
    auto controller = make_controller(recording_callbacks());
    script_->set_steps({final_result(1000, "dictation start")});
    ASSERT_TRUE(controller->start());
    // The script counts as done when the recogniser is given one block more than it has steps. By
    // then the listener has finished with the last step, its callback included, so the test can go
    // on without sleeping.
    ASSERT_TRUE(script_->wait_done(30s));
    controller->pause();  // a recording started
    // Setting new steps also clears the done flag, so the next wait is for this batch and not for
    // the first. The listener picks the steps up while paused, and 1005 is 5 s after the start,
    // clear of the cooldown.
    script_->set_steps({final_result(1005, "dictation stop")});
    ASSERT_TRUE(script_->wait_done(30s));
    controller->resume();
    // A second round shows that pausing again after a resume does not end the listener either.
    controller->pause();
    controller->resume();
    EXPECT_TRUE(controller->get_stats().running);
    controller->stop();
    EXPECT_EQ(calls(), (Calls{"start", "stop"})) << "the stop during the recording was heard";
}

// What the recogniser supports, and the calls and log lines that should follow from it.
struct SetUpCase {
    std::string name;
    bool endpointer;
    bool words;
    // Holds accepted calls only: an unsupported facility answers false and the scripted recogniser
    // does not record it.
    std::vector<std::string> facility_calls;
    std::vector<std::string> logged;  // at info level
    std::vector<std::string> debug;   // at debug level
};
TELLWISE_PRINT_ROW_BY_NAME(SetUpCase)

class RecognizerSetUp : public ControllerHarness, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(RecognizerSetUp, UsesTheGrammarAndWhatTheRecognizerOffers) {
    const auto& row = GetParam();
    // These have to be set before the start, because the controller tries the facilities while it
    // sets the recogniser up.
    script_->supports_endpointer = row.endpointer;
    script_->supports_words = row.words;
    auto controller = make_controller();
    // With no steps the first block already completes the script, so only the set-up is exercised.
    run_script(*controller, {});
    // Compared as text, so the order of the phrases and the absence of blanks count too. The two
    // raw literals join into one JSON array.
    EXPECT_EQ(script_->grammar,
              R"(["dictation start","dictation","dictation stop","dictation exit","dictation dark",)"
              R"("dictation light","dictation frost","[unk]"])");
    EXPECT_EQ(script_->sample_rate, 16000);
    EXPECT_EQ(script_->model, model_);
    EXPECT_EQ(backend_->silenced.load(), 1) << "the recogniser library's own log is silenced";
    EXPECT_EQ(script_->facility_calls, row.facility_calls);
    for (const auto& text : row.logged) {
        bool at_info = false;
        // Level and text must be on the same line; finding them on two different lines would not
        // show that this message was logged at info level.
        for (const auto& line : log_->lines()) at_info |= line.find("| INFO     |") != std::string::npos &&
                                                          line.find(text) != std::string::npos;
        EXPECT_TRUE(at_info) << text;
    }
    for (const auto& text : row.debug) {
        bool at_debug = false;
        for (const auto& line : log_->lines()) at_debug |= line.find("| DEBUG    |") != std::string::npos &&
                                                           line.find(text) != std::string::npos;
        EXPECT_TRUE(at_debug) << text;
    }
    // Seven phrases with the wake word, itself included, and the unknown-word marker.
    EXPECT_TRUE(logged("grammar of 8 phrases"));
    EXPECT_TRUE(logged("Audio capture initialized (16kHz, mono, 16-bit)"));
}

// The delays are spelled with six decimals because the scripted recogniser writes them with
// std::to_string: 3.0, 0.3 and 10.0 become "3.000000 0.300000 10.000000". A facility that is
// refused must leave a debug line and not keep the controller from starting, since run_script
// asserts the start in each row.
INSTANTIATE_TEST_SUITE_P(
    Facilities, RecognizerSetUp,
    ::testing::Values(
        SetUpCase{"every_facility",
                  true,
                  true,
                  {"endpointer_mode short", "endpointer_delays 3.000000 0.300000 10.000000", "words on"},
                  {"EndpointerMode.SHORT enabled", "Custom endpointer delays set (0.3s after speech)",
                   "Word-level detection enabled"},
                  {}},
        // Vosk 0.3.45, the library scripts/setup installs.
        SetUpCase{"no_endpointer", false, true, {"words on"}, {"Word-level detection enabled"},
                  {"Endpointer mode not supported", "Endpointer delays not supported"}},
        SetUpCase{"nothing_optional", false, false, {}, {}, {"Word-level results not supported"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ControllerHarness, StatsFollowStartAndStopAndSurviveARestart) {
    auto controller = make_controller(recording_callbacks());
    auto before = controller->get_stats();
    EXPECT_FALSE(before.running);
    EXPECT_FALSE(before.start_time.has_value());
    EXPECT_EQ(before.uptime_seconds, 0.0);
    // This tells whether a recogniser is loaded, not whether the library could be used: it is
    // false before the start, true while listening and false again after the stop.
    EXPECT_FALSE(before.vosk_available);
    EXPECT_EQ(before.model_path, model_.string());

    script_->set_steps({final_result(1000, "dictation start"), final_result(1010, "dictation stop")});
    // Set before the start, so that the uptime is counted from 990 and not from the script's
    // initial 1000.
    script_->clock = 990.0;
    ASSERT_TRUE(controller->start());
    ASSERT_TRUE(script_->wait_done(30s));
    auto running = controller->get_stats();
    EXPECT_TRUE(running.running);
    EXPECT_TRUE(running.vosk_available);
    // The start time is read from the wall clock and the uptime from the monotonic one, so the two
    // are checked against different sources.
    EXPECT_EQ(running.start_time, 1'800'000'000.0);
    EXPECT_DOUBLE_EQ(running.uptime_seconds, 20.0) << "the script's clock went from 990 to 1010";
    EXPECT_EQ(inputs_open_->load(), 1);

    controller->stop();
    auto stopped = controller->get_stats();
    EXPECT_FALSE(stopped.running);
    EXPECT_FALSE(stopped.vosk_available);
    EXPECT_EQ(inputs_open_->load(), 0) << "the stream is closed";
    EXPECT_EQ(script_->recognizers_alive, 0) << "the recogniser and its model are released";

    // Moved on by 100 s so that the start time of the second run can be told from the first.
    wall_ = 1'800'000'100.0;
    // At 1020 the start is 10 s after the last command, so neither the cooldown nor the duplicate
    // rule can hide it even if their state outlives the restart.
    script_->set_steps({final_result(1020, "dictation start")});
    ASSERT_TRUE(controller->start());
    ASSERT_TRUE(script_->wait_done(30s));
    controller->stop();
    auto again = controller->get_stats();
    EXPECT_EQ(script_->recognizers_made, 2) << "start loads the model anew";
    // Two commands from the first run and one from the second.
    EXPECT_EQ(again.commands_heard, 3) << "statistics survive stop and start";
    EXPECT_EQ(again.start_commands, 2);
    EXPECT_EQ(again.stop_commands, 1);
    EXPECT_EQ(again.start_time, 1'800'000'100.0);
    EXPECT_EQ(cues(), "ready start stop ready start");
}

TEST_F(ControllerHarness, StartOnARunningControllerReturnsTrueWithoutASecondListener) {
    auto controller = make_controller();
    script_->set_steps({});
    ASSERT_TRUE(controller->start());
    EXPECT_TRUE(controller->start());
    controller->stop();
    EXPECT_TRUE(logged("Voice control already running"));
    int listeners = 0;
    // Each matching line adds 1. Together with the count of recognisers made, this shows that the
    // second start set nothing up again.
    for (const auto& line : log_->lines()) listeners += line.find("Voice control listen loop started") != std::string::npos;
    EXPECT_EQ(listeners, 1);
    EXPECT_EQ(script_->recognizers_made, 1);
    EXPECT_EQ(cues(), "ready") << "one ready tone";
}

TEST_F(ControllerHarness, StopOnAControllerThatNeverStartedOnlySaysSo) {
    auto controller = make_controller();
    // Counted after construction, since the controller may already have logged something by then;
    // only the lines added by stop matter.
    const std::size_t before = controller_lines().size();
    controller->stop();
    const auto lines = controller_lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_NE(lines.back().find("Voice control STOPPED"), std::string::npos) << lines.back();
    EXPECT_EQ(cues(), "");
}

TEST_F(ControllerHarness, ARecognizerThatCannotBeMadeFailsTheStartWithTheErrorTone) {
    // Makes the backend's create() throw, while the backend still reports itself as available;
    // that is why is_available() stays true below.
    backend_->failure = "could not load the model in 'x'";
    auto controller = make_controller();
    EXPECT_TRUE(controller->is_available());
    EXPECT_FALSE(controller->start());
    // No ready tone comes before it: that tone belongs to a start that succeeded.
    EXPECT_EQ(cues(), "error");
    EXPECT_TRUE(logged("VOSK initialization failed: could not load the model in 'x'"));
    EXPECT_FALSE(controller->get_stats().running);
    EXPECT_EQ(inputs_open_->load(), 0) << "no stream was opened";
}

TEST_F(ControllerHarness, AMicrophoneThatCannotBeOpenedFailsTheStartAndReleasesTheRecognizer) {
    input_failure_ = "Error opening the voice-control stream: Invalid device [PaErrorCode -9996]";
    auto controller = make_controller();
    EXPECT_FALSE(controller->start());
    EXPECT_EQ(cues(), "error");
    EXPECT_TRUE(logged("Audio initialization failed: Error opening the voice-control stream"));
    // One recogniser was made although the microphone failed, so the recogniser comes first in the
    // start. The failed start therefore has to release it again, or the model would stay loaded
    // with nobody listening.
    EXPECT_EQ(script_->recognizers_made, 1);
    EXPECT_EQ(script_->recognizers_alive, 0);
    const auto stats = controller->get_stats();
    EXPECT_FALSE(stats.running);
    EXPECT_FALSE(stats.vosk_available);

    // The controller asks for its stream anew at each start, so the same object recovers once the
    // failure is cleared.
    input_failure_.clear();  // the device is back
    script_->set_steps({});
    EXPECT_TRUE(controller->start());
    controller->stop();
}

TEST_F(ControllerHarness, WithoutTheRecognizerLibraryItIsUnavailableAndStartsSilently) {
    // Differs from a failing create(): the start gives up before it tries to make a recogniser,
    // and plays no tone.
    backend_->available = false;
    auto controller = make_controller();
    EXPECT_FALSE(controller->is_available());
    EXPECT_FALSE(controller->start());
    EXPECT_EQ(cues(), "") << "an installation matter, not a failure to sound";
    EXPECT_TRUE(logged("Voice control unavailable - no VOSK library"));
}

TEST_F(ControllerHarness, StopFromInsideACallbackEndsListening) {
    // Declared empty first because the callback refers to it. The callback runs only after
    // start(), when the pointer has been filled.
    std::unique_ptr<VoiceController> controller;
    std::promise<void> stopped;
    VoiceControlCallbacks callbacks;
    callbacks.on_stop_recording = [&] {
        // This runs on the listener's own thread, which cannot wait for itself to end, so stop has
        // to return without joining it.
        controller->stop();
        stopped.set_value();
    };
    controller = make_controller(callbacks);
    script_->set_steps({final_result(1000, "dictation stop")});
    ASSERT_TRUE(controller->start());
    ASSERT_EQ(stopped.get_future().wait_for(30s), std::future_status::ready) << "stop deadlocked in the callback";
    EXPECT_FALSE(controller->get_stats().running);
    // The listener ends only after the callback has returned, so the release is waited for. The
    // recogniser's destructor signals `changed` under this mutex.
    std::unique_lock lock(script_->mutex);
    EXPECT_TRUE(script_->changed.wait_for(lock, 30s, [&] { return script_->recognizers_alive == 0; }))
        << "the listener releases the recogniser as it ends";
    // Has to come before the next start: making a recogniser takes the same mutex, and holding it
    // here would deadlock.
    lock.unlock();
    // The one step is used up, so the callback does not run again; a second set_value() on the
    // promise would throw.
    EXPECT_TRUE(controller->start()) << "and it can start again";
    controller->stop();
}

TEST_F(ControllerHarness, AListenerStuckInACallbackIsLeftToReleaseTheStreamItself) {
    std::promise<void> release;
    // The callback keeps its own copy of the shared future, so it can go on waiting whatever
    // becomes of the controller that was given it.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    VoiceControlCallbacks callbacks;
    callbacks.on_start_recording = [released, &entered] {
        entered.set_value();
        released.wait();
    };
    auto controller = make_controller(callbacks);
    script_->set_steps({final_result(1000, "dictation start")});
    ASSERT_TRUE(controller->start());
    // Waits until the listener is really inside the callback; a stop before that would find it
    // free and end it normally.
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);

    controller->stop();  // gives up after its 2 s wait
    EXPECT_TRUE(logged("Voice control listener still busy after 2.0 s"));
    EXPECT_FALSE(controller->get_stats().running);
    EXPECT_EQ(inputs_open_->load(), 1) << "the busy listener still holds its stream";
    EXPECT_EQ(script_->recognizers_alive, 1);
    // The listener is still inside the callback at this point, so what it uses from here on must
    // not belong to the controller object.
    controller.reset();  // the owner may go away meanwhile

    // Lets the callback return, after which the listener finds that it was stopped and winds down
    // by itself.
    release.set_value();
    std::unique_lock lock(script_->mutex);
    EXPECT_TRUE(script_->changed.wait_for(lock, 30s, [&] { return script_->recognizers_alive == 0; }));
    lock.unlock();
    // Polled, because closing the input only lowers a counter and signals nothing. Waiting for
    // both releases also keeps the fixture, which the controller's parts refer to, from going away
    // under a listener that still runs.
    EXPECT_TRUE(wait_until([&] { return inputs_open_->load() == 0; })) << "the listener's stream stays open";
}

}  // namespace
