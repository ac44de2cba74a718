#pragma once
// Stand-ins for what cannot exist on a build machine: a recogniser that
// answers with a script of Vosk's own JSON texts (no Vosk model is here), and
// a silent microphone. The script also drives the clock: each step happens
// at its own time, so cooldowns and duplicate windows are tested without
// waiting for them.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "voice_control/command_audio_input.h"
#include "voice_control/recognizer_backend.h"

namespace tellwise::test {

struct ScriptStep {
    enum Kind { PARTIAL, FINAL, FAILURE } kind = PARTIAL;
    double at = 0.0;   // monotonic seconds when the recogniser gets this block
    std::string json;  // what it answers
};

// Vosk's result texts, as it prints them (two-space indents, " : ").
inline std::string vosk_partial_json(const std::string& text) {
    return "{\n  \"partial\" : \"" + text + "\"\n}";
}
inline std::string vosk_final_json(const std::string& text) {
    // With word-level results on, Vosk lists the words before the text.
    std::string words;
    double t = 0.3;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (!words.empty()) words += ", ";
        words += "{\n      \"conf\" : 1.000000,\n      \"end\" : " + std::to_string(t + 0.4) +
                 ",\n      \"start\" : " + std::to_string(t) + ",\n      \"word\" : \"" + text.substr(at, end - at) +
                 "\"\n    }";
        t += 0.45;
        at = end + 1;
    }
    if (words.empty()) return "{\n  \"text\" : \"\"\n}";
    return "{\n  \"result\" : [" + words + "],\n  \"text\" : \"" + text + "\"\n}";
}

inline ScriptStep partial(double at, const std::string& text) { return {ScriptStep::PARTIAL, at, vosk_partial_json(text)}; }
inline ScriptStep final_result(double at, const std::string& text) { return {ScriptStep::FINAL, at, vosk_final_json(text)}; }
inline ScriptStep raw_final(double at, const std::string& json) { return {ScriptStep::FINAL, at, json}; }
inline ScriptStep raw_partial(double at, const std::string& json) { return {ScriptStep::PARTIAL, at, json}; }
inline ScriptStep recognizer_failure(double at) { return {ScriptStep::FAILURE, at, ""}; }

// The script and everything the recogniser was told, shared between the
// test, the backend and the recognisers it made.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ScriptStep> steps;
    std::size_t next = 0;
    bool done = false;  // every step has been handled
    std::string current = vosk_partial_json("");
    std::atomic<double> clock{1000.0};

    // What set-up did.
    bool supports_endpointer = false;
    bool supports_words = true;
    std::vector<std::string> facility_calls;
    std::string grammar;
    std::filesystem::path model;
    int sample_rate = 0;
    int recognizers_made = 0;
    int recognizers_alive = 0;
    std::size_t samples_heard = 0;
    int loudest_sample = 0;  // largest magnitude heard

    void set_steps(std::vector<ScriptStep> s) {
        std::lock_guard lock(mutex);
        steps = std::move(s);
        next = 0;
        done = false;
    }
    bool wait_done(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return done; });
    }
    bool is_done() {
        std::lock_guard lock(mutex);
        return done;
    }
};

class ScriptedRecognizer final : public CommandRecognizer {
public:
    explicit ScriptedRecognizer(std::shared_ptr<Script> script) : script_(std::move(script)) {
        std::lock_guard lock(script_->mutex);
        ++script_->recognizers_alive;
    }
    ~ScriptedRecognizer() override {
        std::lock_guard lock(script_->mutex);
        --script_->recognizers_alive;
        script_->changed.notify_all();
    }

    bool accept_waveform(std::span<const std::int16_t> samples) override {
        std::lock_guard lock(script_->mutex);
        script_->samples_heard += samples.size();
        for (std::int16_t v : samples) script_->loudest_sample = std::max(script_->loudest_sample, std::abs(int{v}));
        if (script_->next >= script_->steps.size()) {
            if (!script_->done) {
                script_->done = true;
                script_->changed.notify_all();
            }
            script_->current = vosk_partial_json("");
            return false;
        }
        const ScriptStep& step = script_->steps[script_->next++];
        script_->clock = step.at;
        if (step.kind == ScriptStep::FAILURE) throw std::runtime_error("scripted recognizer failure");
        script_->current = step.json;
        return step.kind == ScriptStep::FINAL;
    }
    std::string result() override { return current(); }
    std::string partial_result() override { return current(); }
    bool set_endpointer_mode_short() override { return facility("endpointer_mode short", script_->supports_endpointer); }
    bool set_endpointer_delays(double start_max, double end, double max) override {
        return facility("endpointer_delays " + std::to_string(start_max) + " " + std::to_string(end) + " " +
                            std::to_string(max),
                        script_->supports_endpointer);
    }
    bool set_words(bool words) override { return facility(words ? "words on" : "words off", script_->supports_words); }

private:
    std::string current() {
        std::lock_guard lock(script_->mutex);
        return script_->current;
    }
    bool facility(const std::string& call, bool supported) {
        std::lock_guard lock(script_->mutex);
        if (supported) script_->facility_calls.push_back(call);
        return supported;
    }
    std::shared_ptr<Script> script_;
};

class ScriptedBackend final : public RecognizerBackend {
public:
    explicit ScriptedBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    bool is_available() override { return available; }
    void silence_library_log() override { ++silenced; }
    std::unique_ptr<CommandRecognizer> create(const std::filesystem::path& model, int sample_rate,
                                              const std::string& grammar) override {
        if (!failure.empty()) throw std::runtime_error(failure);
        {
            std::lock_guard lock(script_->mutex);
            script_->model = model;
            script_->sample_rate = sample_rate;
            script_->grammar = grammar;
            ++script_->recognizers_made;
        }
        return std::make_unique<ScriptedRecognizer>(script_);
    }

    std::atomic<bool> available{true};
    std::string failure;  // create() throws this when set
    std::atomic<int> silenced{0};

private:
    std::shared_ptr<Script> script_;
};

// A microphone that hears nothing: blocks come at once while the script
// runs, then at a gentle pace so an idle listener does not spin.
class SilentInput final : public CommandAudioInput {
public:
    SilentInput(std::shared_ptr<Script> script, std::shared_ptr<std::atomic<int>> open_count)
        : script_(std::move(script)), open_count_(std::move(open_count)) {
        ++*open_count_;
    }
    ~SilentInput() override { --*open_count_; }
    void read(std::span<std::int16_t> frames) override {
        std::fill(frames.begin(), frames.end(), std::int16_t{0});
        if (script_->is_done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

private:
    std::shared_ptr<Script> script_;
    std::shared_ptr<std::atomic<int>> open_count_;
};

}  // namespace tellwise::test
