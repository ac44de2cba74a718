#pragma once
// An engine on its own settings record, recorder and recovery backup in a
// temporary user folder, with the shared tiny model laid out in that user's
// Hub cache under the size the settings name. The Hub itself is unreachable
// unless a test serves one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/audio_buffer_backup.h"
#include "audio/chunked_recorder.h"
#include "config/tellwise_settings.h"
#include "core/log_capture.h"
#include "engine/tellwise_engine.h"
#include "engine_events.h"
#include "loopback_hub.h"
#include "stt_fixtures.h"
#include "support/test_support.h"
#include "test_model.h"

namespace tellwise::test {

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TELLWISE_REQUIRE_TINY_MODEL();
        env_.set("HF_ENDPOINT", unreachable_endpoint());
        clear_proxy_variables(env_);
        settings_.whisper_model = "tiny";
        settings_.whisper_language = "";
        lay_out_cached_model(tmp_ / "hf", "tiny");
    }

    // The engine, made on first use so a test can adjust the settings first.
    TellwiseEngine& engine() {
        if (!engine_) {
            engine_ = std::make_unique<TellwiseEngine>(settings_, recorder_, backup_);
            events_.attach(*engine_);
        }
        return *engine_;
    }

    static std::vector<float> golden_audio(const std::string& id) {
        return read_wav_samples(golden_dir() / "wav" / (id + ".wav"));
    }
    // The reference's text for a golden recording: its segments, trimmed and
    // joined with single spaces.
    static std::string reference_text(const std::string& id) {
        const auto golden = read_json_file(golden_dir() / "transcribe_vad_detect.json");
        std::string out;
        for (const auto& segment : golden.at("results").at(id).at("segments")) {
            std::string text = segment.at("text");
            text.erase(0, text.find_first_not_of(' '));
            if (!out.empty()) out += ' ';
            out += text;
        }
        return out;
    }
    // The recording as 512-sample blocks, as the capture delivers it.
    static std::vector<AudioBlock> as_blocks(const std::vector<float>& audio) {
        std::vector<AudioBlock> blocks;
        for (std::size_t at = 0; at < audio.size(); at += 512) {
            std::vector<float> block(512, 0.0f);
            std::copy(audio.begin() + static_cast<std::ptrdiff_t>(at),
                      audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + 512)), block.begin());
            blocks.emplace_back(std::move(block));
        }
        return blocks;
    }

    std::size_t count_log_lines(const std::string& text) {
        std::size_t n = 0;
        for (const auto& line : log_->lines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }

    TempDir tmp_;
    IsolatedUser user_{tmp_.path()};
    ScopedEnv env_;
    ScopedLogCapture log_;
    TellwiseSettings settings_;
    ChunkedRecorder recorder_{user_.data_dir() / "sessions"};
    AudioBufferBackup backup_{user_.data_dir() / "recovery"};
    EngineEvents events_;
    std::unique_ptr<TellwiseEngine> engine_;  // last: goes first
};

}  // namespace tellwise::test
