#pragma once
// What tests/python/prepare_real_speech.py laid out for the real-speech
// tests: the corpus, the Hub snapshots of openai/whisper-<size> and the
// reference decoder's output for each model, compute type and voice-filter
// setting. CTest runs the preparation as a fixture into the build folder's
// real-speech/ (TELLWISE_REAL_SPEECH_DIR in the environment points the
// tests at another preparation).
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "whisper/whisper_model.h"

namespace tellwise::test {

struct CorpusCase {
    std::string id;
    std::filesystem::path wav;
    std::string text;  // as spoken
    std::string voice;
    double seconds = 0.0;
};

struct PreparedModel {
    std::string repo;
    std::filesystem::path folder;  // the transformers-format snapshot
    std::filesystem::path ct2;     // the same weights in the CTranslate2 format
    std::map<std::string, std::filesystem::path> refs;  // "int8-vadon" -> reference output
};

struct RealSpeechLayout {
    std::filesystem::path root;
    std::map<std::string, CorpusCase> cases;
    std::map<std::string, PreparedModel> models;  // by size name
};

// The prepared layout, or nullopt when the preparation did not run.
std::optional<RealSpeechLayout> real_speech_layout();
// Why there is no layout, for a skip message.
std::string real_speech_missing();

// Transcribes with the options of a dictation (language detected, beam 5),
// the voice filter on or off.
std::vector<WhisperSegment> transcribe_like_the_app(WhisperModel& model, std::span<const float> audio, bool vad,
                                                    TranscriptionInfo* info = nullptr);

// A reference output's segments and language, as our runtime reports them.
std::pair<std::vector<WhisperSegment>, TranscriptionInfo> segments_from_reference(const nlohmann::json& result);

// Empty when `got` has the reference's segments (text exactly; start and end
// to 5 ms) and language; otherwise both side by side.
std::string compare_with_reference(const std::vector<WhisperSegment>& got, const TranscriptionInfo& info,
                                   const nlohmann::json& want);

// Words to insert, delete or replace to turn one transcription into the
// other (lower case, punctuation ignored, as a word error rate counts them),
// and the words of `want`.
struct WordEdits {
    int edits = 0;
    int words = 0;
};
WordEdits word_edits(const std::vector<WhisperSegment>& got, const std::vector<WhisperSegment>& want);
WordEdits word_edits(const std::string& got, const std::string& want);

}  // namespace tellwise::test
