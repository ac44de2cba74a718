#pragma once
// Tellwise's Whisper runtime: runs Whisper models stored in the CTranslate2
// model-folder format (model.bin, config.json, vocabulary.json or .txt,
// preprocessor_config.json) on the CPU, with the decoding behaviour of the
// reference decoder for the options the app uses.
//
//   #include "whisper/whisper_model.h"
//
//   tellwise::WhisperModel model("/path/to/faster-whisper-base",
//                                {.device = "cpu", .compute_type = "int8"});
//   std::vector<float> audio = ...;  // 16 kHz mono float32 in [-1, 1]
//   tellwise::TranscribeOptions options;  // beam 5, voice filter on, language detected
//   tellwise::Transcription result = model.transcribe(audio, options);
//   std::cout << result.info().language << "\n";
//   while (auto segment = result.next())  // each window is decoded on demand
//       std::cout << segment->start << " " << segment->end << segment->text << "\n";
//
// Threads: one WhisperModel serves one call at a time (construct, then
// transcribe/next/detect_language from one thread at a time; the caller
// serialises). Different WhisperModel objects are independent and may run
// on different threads at the same time. A Transcription uses its model:
// keep the model alive and do not start another call on it until the
// transcription has been read to the end or dropped.
//
// Errors: every failure throws tellwise::WhisperError with a message that
// names the file and the culprit (for a model folder) or the bad option.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "whisper/transcription.h"
#include "whisper/whisper_error.h"
#include "whisper/whisper_types.h"

namespace tellwise {

namespace whisper {
struct WhisperModelImpl;
struct ModelAccess;  // tests and benchmarks only (testing/whisper_model_access.h)
}

class WhisperModel {
public:
    static constexpr int SAMPLE_RATE = 16000;

    // Loads and checks the whole folder. Throws WhisperError for an
    // unusable device or compute type, a missing or malformed file, or
    // weights whose shapes disagree.
    explicit WhisperModel(const std::filesystem::path& folder, const WhisperModelOptions& options = {});
    ~WhisperModel();
    WhisperModel(const WhisperModel&) = delete;
    WhisperModel& operator=(const WhisperModel&) = delete;

    // Runs the voice filter and language detection now; the windows are
    // decoded while the caller reads the segments. Throws WhisperError for
    // unsupported options or an unknown language code.
    Transcription transcribe(std::span<const float> audio, const TranscribeOptions& options = {});

    // Language probabilities of the first 30 s, best first.
    std::vector<std::pair<std::string, float>> detect_language(std::span<const float> audio);

    bool is_multilingual() const;
    int n_mels() const;
    // "float32" or "int8": what the model computes in.
    std::string compute_type() const;
    // Name of the voice filter in use ("Silero VAD v6" or "energy").
    std::string voice_filter_name() const;
    std::vector<std::string> supported_languages() const;

private:
    friend struct whisper::ModelAccess;
    std::unique_ptr<whisper::WhisperModelImpl> impl_;
};

}  // namespace tellwise
