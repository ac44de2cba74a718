/*
 * Lets a test drive a real controller through a list of timed recogniser answers and then read
 * back what it did. The parts given to the controller feed it from the shared script, which also
 * moves its monotonic clock, while callbacks and cues append to vectors that the accessors copy
 * out under one mutex. Steps have to be set before the controller starts, since a recogniser that
 * finds none left reports the script as done at once.
 */
#pragma once
// A VoiceController on the scripted recogniser and a silent microphone, with
// its callbacks, tones and log lines recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "scripted_recognizer.h"
#include "support/test_support.h"
#include "voice_control/voice_controller.h"

namespace tellwise::test {

class ControllerHarness : public ::testing::Test {
protected:
    ControllerHarness() { std::filesystem::create_directories(model_); }

    // Callbacks that record their name ("start", "stop", "close", "dark",
    // "light", "frost"); the one named `failing` throws "<name> broke".
    VoiceControlCallbacks recording_callbacks(const std::string& failing = "") {
        // `failing` is captured by value because the callbacks outlive this call; they also hold
        // `this`, so they must not run after the fixture is gone.
        const auto make = [this, failing](std::string name) {
            return [this, name, failing] {
                {
                    std::lock_guard lock(mutex_);
                    calls_.push_back(name);
                }
                // The name is recorded before the throw and outside the lock, so a failing
                // callback still shows up in calls().
                if (name == failing) throw std::runtime_error(name + " broke");
            };
        };
        return {make("start"), make("stop"), make("close"), make("dark"), make("light"), make("frost")};
    }

    VoiceControlParts parts() {
        VoiceControlParts p;
        p.recognizer_backend = backend_;
        // Runs at each opening of the stream, so a test can set or clear input_failure_ between
        // two starts of the same controller.
        p.open_audio_input = [this]() -> std::unique_ptr<CommandAudioInput> {
            if (!input_failure_.empty()) throw std::runtime_error(input_failure_);
            return std::make_unique<SilentInput>(script_, inputs_open_);
        };
        p.play_cue = [this](AudioCue cue) {
            std::lock_guard lock(mutex_);
            cues_.push_back(cue_name(cue));
        };
        p.monotonic_clock = [script = script_] { return script->clock.load(); };
        p.wall_clock = [this] { return wall_.load(); };
        return p;
    }

    std::unique_ptr<VoiceController> make_controller(VoiceControlCallbacks callbacks = {}) {
        return std::make_unique<VoiceController>(std::move(callbacks), model_, parts());
    }

    // Starts, lets the listener work through `steps`, stops.
    void run_script(VoiceController& controller, std::vector<ScriptStep> steps) {
        script_->set_steps(std::move(steps));
        // A failed ASSERT here leaves only run_script, without stopping the controller; the
        // calling test carries on.
        ASSERT_TRUE(controller.start());
        ASSERT_TRUE(script_->wait_done(std::chrono::seconds(30))) << "the listener did not work through the script";
        controller.stop();
    }

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The tones, joined with blanks: "ready start error".
    std::string cues() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& c : cues_) out += (out.empty() ? "" : " ") + c;
        return out;
    }
    bool logged(const std::string& text) { return log_->contains(text); }
    // Lines of the voice-control logger only.
    std::vector<std::string> controller_lines() {
        std::vector<std::string> out;
        for (const auto& line : log_->lines())
            if (line.find("| tellwise.voice_control ") != std::string::npos) out.push_back(line);
        return out;
    }

    ScopedLogCapture log_;
    TempDir dir_;
    std::filesystem::path model_ = dir_ / "vosk-model-small-en-us-0.15";
    std::shared_ptr<Script> script_ = std::make_shared<Script>();
    std::shared_ptr<ScriptedBackend> backend_ = std::make_shared<ScriptedBackend>(script_);
    std::shared_ptr<std::atomic<int>> inputs_open_ = std::make_shared<std::atomic<int>>(0);
    std::string input_failure_;  // opening the microphone throws this when set
    std::atomic<double> wall_{1'800'000'000.0};

    // Guards calls_ and cues_, which the listener appends to while the test may be reading.
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> cues_;
};

}  // namespace tellwise::test
