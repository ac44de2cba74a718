// Spoken rewrite commands end to end: the real transcriber on the shared tiny
// model hears "Make this formal, we need the numbers by Friday." and the
// rewrite goes to a fake Ollama server; its answer becomes the transcription.
#include "ai/transcriber_binding.h"

#include <gtest/gtest.h>

#include "ai/ai_test_fixture.h"
#include "loopback_hub.h"
#include "stt/voice_command_hook.h"
#include "stt/whisper_stt.h"
#include "stt_fixtures.h"
#include "test_model.h"

namespace tellwise::test {
namespace {

class TranscriberBinding : public AiTest {
protected:
    // The order counts: the model check comes first, so nothing is changed when it ends the
    // set-up, and the binder is installed last, once the cache and environment it will run with
    // are in place.
    void SetUp() override {
        TELLWISE_REQUIRE_TINY_MODEL();
        // With the model host unreachable and the proxies cleared, loading can only succeed from
        // the cache laid out below.
        env_.set("HF_ENDPOINT", unreachable_endpoint());
        clear_proxy_variables(env_);
        // The folder is named "base" because config() asks for WhisperModelSize::BASE; change one
        // without the other and the model is no longer found in the cache.
        lay_out_cached_model(tmp / "hf", "base");
        ai::install_transcriber_binding();
    }
    void TearDown() override {
        // The settings and the registered binder outlive the fixture, so both are put back here,
        // or a later test would start with commands switched on.
        get_settings().voice_commands = false;
        register_voice_command_binder({});
    }
    static WhisperConfig config() {
        WhisperConfig c;
        c.model_size = WhisperModelSize::BASE;
        c.compute_type = "float32";
        return c;
    }
    std::vector<float> s05() const { return read_wav_samples(golden_dir() / "wav" / "s05.wav"); }

    ScopedEnv env_;
};

TEST_F(TranscriberBinding, ACommandIsRewrittenByTheModelAndItsAnswerIsTheText) {
    ollama.set_generate_response("We require the figures by Friday.");
    get_settings().voice_commands = true;
    get_settings().punctuation_model = "mistral";
    WhisperSTT stt(config());
    const auto result = stt.transcribe(s05());
    const auto requests = ollama.requests_to("/api/generate");
    ASSERT_EQ(requests.size(), 1u);
    const auto& body = requests[0].json;
    ASSERT_TRUE(body.is_object()) << requests[0].body;
    EXPECT_EQ(body["model"], "mistral");
    const std::string prompt = body["prompt"];
    // The remaining text is looked for with its full stop, so the trigger and its comma must go
    // while the sentence stays whole.
    EXPECT_NE(prompt.find("we need the numbers by Friday."), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("Make this formal"), std::string::npos) << "the trigger itself is not sent:\n" << prompt;
    EXPECT_EQ(result.text, "We require the figures by Friday.");
}

TEST_F(TranscriberBinding, WithTheSettingOffNothingIsSent) {
    ollama.set_generate_response("should not be used");
    get_settings().voice_commands = false;
    WhisperSTT stt(config());
    const auto result = stt.transcribe(s05());
    EXPECT_TRUE(ollama.requests().empty());
    // A substring is enough here: with commands off the spoken trigger is still part of the text.
    EXPECT_NE(result.text.find("we need the numbers by Friday"), std::string::npos) << result.text;
}

}  // namespace
}  // namespace tellwise::test
