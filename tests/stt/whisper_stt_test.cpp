// The transcriber on the real runtime and the shared tiny model, laid out as
// a size's cache folder in a temporary HF_HOME.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "config/settings_manager.h"
#include "core/log_capture.h"
#include "hub/hub_error.h"
#include "loopback_hub.h"
#include "stt/post_processing.h"
#include "stt/transcript_cleanup.h"
#include "stt/voice_command_hook.h"
#include "stt/whisper_stt.h"
#include "stt_fixtures.h"
#include "support/test_support.h"
#include "test_model.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

// What the transcriber must return for a golden recording: the reference's
// segment texts, trimmed and joined (raw), then cleaned up as the transcriber
// does by default (text).
struct Expected {
    // Segment texts before any clean-up, one space between them. The voice-command test compares
    // against this, because it registers an empty post_process and the processor then gets the
    // text unchanged.
    std::string raw;
    std::string text;
    double confidence = 1.0;
};

// Works out the expectation from the recorded segments instead of a stored sentence. An unknown id
// makes at() throw, so a typing error fails the test rather than comparing against empty text.
Expected expected_for(const std::string& id) {
    const auto golden = read_json_file(golden_dir() / "transcribe_vad_detect.json");
    const auto& result = golden.at("results").at(id);
    Expected e;
    double sum = 0;
    int n = 0;
    for (const auto& segment : result.at("segments")) {
        std::string text = segment.at("text");
        // Only leading spaces go; trailing ones stay. For a segment made of spaces alone the
        // search gives npos, and erase(0, npos) then empties it.
        text.erase(0, text.find_first_not_of(' '));
        if (n) e.raw += ' ';
        e.raw += text;
        sum += segment.at("avg_logprob").get<double>();
        ++n;
    }
    // One plus the mean log probability, held within 0 to 1: segments at -0.2 and -0.4 average
    // -0.3 and give 0.7, while a mean below -1 gives 0. With no segments the result is 1.0, which
    // also avoids dividing by zero.
    e.confidence = n ? std::clamp(1.0 + sum / n, 0.0, 1.0) : 1.0;
    // The inner call runs first: clean-up, then command removal. Both functions are called
    // directly rather than through the registered hooks, so a hook set by a test does not replace
    // them here.
    e.text = remove_voice_commands(post_process_transcription(e.raw));
    return e;
}

// Gives each test its own temporary folder, user environment and log capture. A test lays out the
// models it needs under tmp_ / "hf" before it loads, and changes env_ when it wants a reachable
// Hub.
class WhisperSTTTest : public ::testing::Test {
protected:
    void SetUp() override {
        TELLWISE_REQUIRE_TINY_MODEL();
        // Never the real Hub; no proxy in the way of loopback.
        env_.set("HF_ENDPOINT", unreachable_endpoint());
        clear_proxy_variables(env_);
        // The settings are shared by the whole process, so the starting value is set here rather
        // than taken from whatever ran before.
        get_settings().voice_commands = false;
    }
    // The registered hooks also outlive a test. The binder in the executed-command test captures
    // that test's local variables by reference, so it has to be gone before another test
    // transcribes. GoogleTest calls this even when SetUp skipped the test.
    void TearDown() override {
        get_settings().voice_commands = false;
        register_transcript_cleanup(default_transcript_cleanup());
        register_voice_command_binder({});
    }
    // The reference ran in float32, so tests that compare with golden results ask for the same
    // arithmetic.
    static WhisperConfig float32_config(WhisperModelSize size = WhisperModelSize::BASE) {
        WhisperConfig c;
        c.model_size = size;
        c.compute_type = "float32";
        return c;
    }
    std::vector<float> golden_audio(const std::string& id) const {
        return read_wav_samples(golden_dir() / "wav" / (id + ".wav"));
    }
    // Counts log lines, not occurrences: a line holding the text twice counts once. The lines are
    // taken once into a local because begin() and end() must belong to the same container.
    std::size_t count_lines(const std::string& text) {
        const auto lines = log_->lines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    // Declared before user_, which is built from its path. Members are destroyed in reverse order,
    // so the folder is still there while the user environment is taken down.
    TempDir tmp_;
    IsolatedUser user_{tmp_.path()};
    ScopedEnv env_;
    ScopedLogCapture log_;
};

// ---- golden utterances, one loaded model for the whole table ----

struct GoldenCase {
    const char* name;
    const char* id;
};
TELLWISE_PRINT_ROW_BY_NAME(GoldenCase)

class WhisperSTTGolden : public ::testing::TestWithParam<GoldenCase> {
protected:
    static void SetUpTestSuite() { model_ = LoadedTinyTranscriber::create_if_available(); }
    static void TearDownTestSuite() { model_.reset(); }
    void SetUp() override { TELLWISE_REQUIRE_TINY_MODEL(); }

    // Static because the suite-level set-up runs without a test object; every row then shares one
    // loaded model. It is null when the fixture is missing, and the check in SetUp keeps the test
    // body from dereferencing it.
    static inline std::unique_ptr<LoadedTinyTranscriber> model_;
};

TEST_P(WhisperSTTGolden, GivesTheCleanedReferenceText) {
    const Expected expected = expected_for(GetParam().id);
    const auto audio = read_wav_samples(golden_dir() / "wav" / (std::string(GetParam().id) + ".wav"));
    const auto [text, confidence] = model_->stt().transcribe(audio);
    EXPECT_EQ(text, expected.text);
    // The text must match exactly, but the confidence comes from averaged floating-point values
    // and may differ slightly: 0.7005 passes against 0.7000, 0.7020 does not.
    EXPECT_NEAR(confidence, expected.confidence, 1e-3);
}

// The last argument turns the row's name into the test name's suffix, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Utterances, WhisperSTTGolden,
                         ::testing::Values(GoldenCase{"hello_world", "s01"}, GoldenCase{"command_words", "s06"},
                                           GoldenCase{"two_vad_chunks", "p02"}, GoldenCase{"german", "g01"},
                                           GoldenCase{"silence", "silence"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- loading ----

TEST_F(WhisperSTTTest, SilenceGivesEmptyTextAndFullConfidence) {
    lay_out_cached_model(tmp_ / "hf", "base");
    WhisperSTT stt(float32_config());
    const auto [text, confidence] = stt.transcribe(golden_audio("silence"));
    EXPECT_EQ(text, "");
    EXPECT_EQ(confidence, 1.0);
    EXPECT_TRUE(stt.is_loaded()) << "the first transcription loads the model";
    EXPECT_TRUE(log_->contains("Whisper loaded in "));
}

TEST_F(WhisperSTTTest, MissingModelOfflineTriesTheDownloadAndFails) {
    WhisperSTT stt(float32_config(WhisperModelSize::SMALL));
    try {
        stt.load_model();
        // Reached only if loading did not throw. An exception of another type is not caught below
        // and GoogleTest reports it as a failure, so the test passes only on a HubError of the
        // network kind.
        FAIL() << "loaded without a model";
    } catch (const HubError& e) {
        EXPECT_EQ(e.kind(), HubError::Kind::NETWORK) << e.what();
    }
    EXPECT_TRUE(log_->contains("Model not cached, downloading from HuggingFace..."));
    EXPECT_FALSE(stt.is_loaded());
    EXPECT_FALSE(stt.model_info().loaded);
}

TEST_F(WhisperSTTTest, MissingModelIsDownloadedFromTheHub) {
    LoopbackHub hub;
    hub.add_repository("Systran/faster-whisper-small", tiny_test_model_dir());
    // Replaces the unreachable address from SetUp. The loopback Hub offers the tiny model under
    // the small size's repository name, so the golden text still applies after the download.
    env_.set("HF_ENDPOINT", hub.endpoint());
    WhisperSTT stt(float32_config(WhisperModelSize::SMALL));
    stt.load_model();
    EXPECT_TRUE(stt.is_loaded());
    EXPECT_TRUE(log_->contains("Model not cached, downloading from HuggingFace..."));
    EXPECT_TRUE(log_->contains("Whisper downloaded and loaded in "));
    EXPECT_EQ(stt.transcribe(golden_audio("s01")).text, expected_for("s01").text);
}

TEST_F(WhisperSTTTest, ShippedCopyServesWhenTheCacheLacksTheModel) {
    const fs::path internal = tmp_ / "internal";
    lay_out_shipped_model(internal, "base");
    // Nothing is laid out in the cache and the Hub is still unreachable, so a successful load can
    // only have come from this folder.
    env_.set("TELLWISE_INTERNAL", internal.string());
    WhisperSTT stt(float32_config());
    stt.load_model();
    EXPECT_TRUE(stt.is_loaded());
    EXPECT_TRUE(log_->contains("Using bundled model: " + (internal / "models" / "faster-whisper-base").string()));
    EXPECT_FALSE(log_->contains("downloading"));
}

struct DeviceCase {
    const char* name;
    bool cached;  // else fetched from the loopback Hub first
};
TELLWISE_PRINT_ROW_BY_NAME(DeviceCase)

class WhisperSTTDevice : public WhisperSTTTest, public ::testing::WithParamInterface<DeviceCase> {};

// Needs a machine where loading on CUDA fails, as the expected log line shows. Both rows must end
// the same way, whether the files were already in the cache or had just been fetched.
TEST_P(WhisperSTTDevice, UnusableDeviceEndsOnCpuInFloat32) {
    LoopbackHub hub;
    if (GetParam().cached) {
        lay_out_cached_model(tmp_ / "hf", "base");
    } else {
        hub.add_repository("Systran/faster-whisper-base", tiny_test_model_dir());
        env_.set("HF_ENDPOINT", hub.endpoint());
    }
    WhisperConfig config;
    config.device = "cuda";
    WhisperSTT stt(config);
    stt.load_model();
    EXPECT_TRUE(stt.is_loaded());
    EXPECT_EQ(stt.model_info().device, "cpu");
    // Read back from the transcriber, not from the local config: after the fallback, its own
    // configuration must name the type in use.
    EXPECT_EQ(stt.config().compute_type, "float32");
    EXPECT_TRUE(log_->contains("CUDA failed ("));
    EXPECT_TRUE(log_->contains("Whisper loaded (CPU mode)"));
}

INSTANTIATE_TEST_SUITE_P(ModelSources, WhisperSTTDevice,
                         ::testing::Values(DeviceCase{"cached", true}, DeviceCase{"just_downloaded", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WhisperSTTTest, SameSizeDoesNotReloadAndAnotherSizeSwitches) {
    lay_out_cached_model(tmp_ / "hf", "base");
    lay_out_cached_model(tmp_ / "hf", "tiny");
    WhisperSTT stt(float32_config());
    stt.load_model();
    stt.load_model();
    stt.set_model_size(WhisperModelSize::BASE);
    // One load so far: the second load_model() and the switch to the current size add none. The
    // switch to tiny below makes two, and the forced reload three.
    EXPECT_EQ(count_lines("Loading Whisper model: "), 1u);

    stt.set_model_size(WhisperModelSize::TINY);
    EXPECT_TRUE(log_->contains("Switching model: base -> tiny"));
    EXPECT_TRUE(log_->contains("Loading Whisper model: tiny"));
    EXPECT_TRUE(stt.is_loaded());
    EXPECT_EQ(stt.model_info().model_size, "tiny");
    stt.load_model(/*force_reload=*/true);
    EXPECT_EQ(count_lines("Loading Whisper model: "), 3u);
}

// A repository id or a folder in place of a size: fetched or read as it is,
// named in the log and in model_info, and switched like a size.
TEST_F(WhisperSTTTest, RepositoryIdsAndFoldersLoadAndSwitchLikeSizes) {
    LoopbackHub hub;
    hub.add_repository("acme/whisper-tiny-ct2", tiny_test_model_dir());
    env_.set("HF_ENDPOINT", hub.endpoint());
    WhisperConfig config = float32_config();
    // The name takes precedence over the model size, which float32_config() has set to base.
    config.model = "acme/whisper-tiny-ct2";
    WhisperSTT stt(config);
    stt.load_model();
    EXPECT_TRUE(log_->contains("Loading Whisper model: acme/whisper-tiny-ct2"));
    EXPECT_TRUE(log_->contains("Model not cached, downloading from HuggingFace..."));
    EXPECT_EQ(stt.model_info().model_size, "acme/whisper-tiny-ct2");
    EXPECT_EQ(stt.transcribe(golden_audio("s01")).text, expected_for("s01").text);
    // The cache folder name is the repository id with its slash written as two hyphens, after a
    // "models--" prefix.
    EXPECT_TRUE(fs::is_directory(tmp_ / "hf" / "hub" / "models--acme--whisper-tiny-ct2" / "snapshots"));

    stt.set_model(tiny_test_model_dir().string());
    EXPECT_TRUE(log_->contains("Switching model: acme/whisper-tiny-ct2 -> " + tiny_test_model_dir().string()));
    EXPECT_EQ(stt.model_info().model_size, tiny_test_model_dir().string());
    EXPECT_TRUE(stt.is_loaded());
    EXPECT_EQ(stt.transcribe(golden_audio("s06")).text, expected_for("s06").text);

    // Needed before switching to a plain size: the loopback Hub holds only the acme repository, so
    // tiny has to be found in the cache.
    lay_out_cached_model(tmp_ / "hf", "tiny");
    stt.set_model("tiny");
    EXPECT_EQ(stt.model_info().model_size, "tiny");
    EXPECT_TRUE(stt.config().model.empty()) << "a size replaces the name";
    // Takes the current count as the baseline, so the check covers just the two calls that follow:
    // the same model asked for once by name and once by size.
    const auto loads = count_lines("Loading Whisper model: ");
    stt.set_model("tiny");
    stt.set_model_size(WhisperModelSize::TINY);
    EXPECT_EQ(count_lines("Loading Whisper model: "), loads) << "the same model does not reload";
}

TEST_F(WhisperSTTTest, MissingFolderFailsNamingItWithoutTryingTheHub) {
    LoopbackHub hub;
    // A reachable Hub is used on purpose: it records requests, so the empty list at the end proves
    // that none was made. With an unreachable address an attempt could go unnoticed.
    env_.set("HF_ENDPOINT", hub.endpoint());
    WhisperConfig config = float32_config();
    config.model = (tmp_ / "no-such-model").string();
    WhisperSTT stt(config);
    try {
        stt.load_model();
        FAIL() << "loaded";
    } catch (const HubError& e) {
        EXPECT_NE(std::string(e.what()).find((tmp_ / "no-such-model").string()), std::string::npos) << e.what();
    }
    EXPECT_FALSE(stt.is_loaded());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(WhisperSTTTest, SwitchWhileTranscribingWaitsForTheTranscription) {
    lay_out_cached_model(tmp_ / "hf", "base");
    lay_out_cached_model(tmp_ / "hf", "tiny");
    WhisperSTT stt(float32_config());
    stt.load_model();
    const auto audio = golden_audio("s01");
    // Sized before the threads start, so each writes its own element and nothing is reallocated.
    // The index is captured by value because the loop changes it while the threads run.
    std::vector<std::string> texts(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&, i] { texts[i] = stt.transcribe(audio).text; });
    // May run before, between or after the two transcriptions. The expected text is the same in
    // each case, so the test does not depend on thread timing.
    stt.set_model_size(WhisperModelSize::TINY);  // both folders hold the same model
    for (auto& t : threads) t.join();
    for (const auto& text : texts) EXPECT_EQ(text, expected_for("s01").text);
    EXPECT_EQ(stt.model_info().model_size, "tiny");
    EXPECT_TRUE(stt.is_loaded());
}

TEST_F(WhisperSTTTest, LanguageAndModelInfo) {
    // Nothing is loaded in this test, so the reported values come from the configuration alone. An
    // empty language stands for automatic detection.
    WhisperSTT stt;
    EXPECT_EQ(stt.model_info().model_size, "base");
    EXPECT_EQ(stt.model_info().device, "cpu");
    EXPECT_EQ(stt.model_info().language, "");
    EXPECT_FALSE(stt.model_info().loaded);
    stt.set_language("de");
    EXPECT_TRUE(log_->contains("Language set to: de"));
    EXPECT_EQ(stt.model_info().language, "de");
    stt.set_language("");
    EXPECT_TRUE(log_->contains("Language set to: auto-detect"));
}

// ---- clean-up and command hooks ----

TEST_F(WhisperSTTTest, CleanupRunsThenCommandRemoval) {
    lay_out_cached_model(tmp_ / "hf", "base");
    // The markers make the order visible: removal adds its mark outside the brackets. Run the
    // other way round, the mark would end up inside them.
    register_transcript_cleanup({.post_process = [](const std::string& t) { return "[" + t + "]"; },
                                 .remove_voice_commands = [](const std::string& t) { return t + "<removed>"; }});
    WhisperSTT stt(float32_config());
    EXPECT_EQ(stt.transcribe(golden_audio("s06")).text, "[Send the report, tell Wise, stop.]<removed>");
    EXPECT_TRUE(log_->contains("Detected language: en"));
}

TEST_F(WhisperSTTTest, RealCleanupByDefault) {
    lay_out_cached_model(tmp_ / "hf", "base");
    WhisperSTT stt(float32_config());
    // The recogniser puts a comma between the name and "stop", which the
    // trailing-command rule does not allow for, so only the bare stop goes.
    EXPECT_EQ(stt.transcribe(golden_audio("s06")).text, "Send the report, tell Wise");
    EXPECT_EQ(expected_for("s06").raw, "Send the report, tell Wise, stop.");
}

TEST_F(WhisperSTTTest, ExecutedVoiceCommandSkipsCommandRemoval) {
    lay_out_cached_model(tmp_ / "hf", "base");
    std::atomic<int> binds{0}, calls{0};
    std::string seen_model;
    // With post_process empty the processor receives the raw text. The removal hook returns a
    // fixed sentence, so if it ran, the comparison below would fail.
    register_transcript_cleanup({.post_process = {}, .remove_voice_commands = [](const std::string&) {
                                     return std::string("removal must not run");
                                 }});
    register_voice_command_binder([&] {
        ++binds;
        return VoiceCommandProcessor([&](const std::string& text, const std::string& model) {
            seen_model = model;
            ++calls;
            // The true reports a command as carried out, so this text is returned without going
            // through command removal.
            return VoiceCommandOutcome{"Rewritten: " + text, true};
        });
    });
    get_settings().voice_commands = true;
    get_settings().punctuation_model = "llama3.2";
    WhisperSTT stt(float32_config());
    const auto [text, confidence] = stt.transcribe(golden_audio("s01"));
    EXPECT_EQ(text, "Rewritten: " + expected_for("s01").raw);
    EXPECT_NEAR(confidence, expected_for("s01").confidence, 1e-3);
    EXPECT_EQ(seen_model, "llama3.2");
    stt.transcribe(golden_audio("silence"));
    EXPECT_EQ(calls.load(), 1) << "blank text never reaches the processor";
    stt.transcribe(golden_audio("s01"));
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(binds.load(), 1) << "bound once, on first use";
}

TEST_F(WhisperSTTTest, CommandProcessorThatFindsNothingOrFailsKeepsTheDictation) {
    lay_out_cached_model(tmp_ / "hf", "base");
    get_settings().voice_commands = true;
    WhisperSTT stt(float32_config());
    // Nothing registered yet: "no command".
    EXPECT_EQ(stt.transcribe(golden_audio("s01")).text, expected_for("s01").text);
    // Registered after the same transcriber has already run once without a binder, so the earlier
    // absence must not be remembered. The processor then throws, and the dictation must still come
    // back with the usual clean-up.
    register_voice_command_binder([] {
        return VoiceCommandProcessor([](const std::string&, const std::string&) -> VoiceCommandOutcome {
            throw std::runtime_error("Ollama went away");
        });
    });
    EXPECT_EQ(stt.transcribe(golden_audio("s01")).text, expected_for("s01").text);
    EXPECT_TRUE(log_->contains("Voice command processing failed: Ollama went away"));
}

// ---- names and the shared instance ----

TEST(WhisperModelSizes, OnlyTheFiveIdentifiersParse) {
    EXPECT_EQ(get_available_models(), (std::vector<std::string>{"tiny", "base", "small", "medium", "large-v3"}));
    // A round trip: each listed name must parse to a size whose name is the same string. The cases
    // below show that matching is exact, with no short forms and no change of case.
    for (const auto& name : get_available_models()) EXPECT_EQ(model_size_name(*parse_model_size(name)), name);
    EXPECT_EQ(parse_model_size("large"), std::nullopt);
    EXPECT_EQ(parse_model_size("Base"), std::nullopt);
    EXPECT_EQ(parse_model_size(""), std::nullopt);
}

TEST(SharedWhisper, CreatedOnceWithTheFirstConfiguration) {
    std::vector<WhisperSTT*> seen(8);
    std::vector<std::thread> threads;
    // Eight threads compete for the first call, each storing the address in its own slot; they are
    // joined before the slots are read. One shared address means that one instance was created.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &get_whisper(); });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](WhisperSTT* p) { return p == seen[0]; }));
    WhisperConfig other;
    other.model_size = WhisperModelSize::LARGE;
    // A configuration passed once the instance exists has no effect: the address stays the same
    // and the size is still base, not large.
    EXPECT_EQ(&get_whisper(other), seen[0]);
    EXPECT_EQ(get_whisper().model_info().model_size, "base");
    EXPECT_EQ(get_whisper().model_info().language, "");
}

}  // namespace
}  // namespace tellwise::test
