#pragma once
// Tellwise's Whisper runtime: runs Whisper models on the CPU, with the
// decoding behaviour of the reference decoder for the options the app uses.
// A model folder is read as it is, in either of two formats, told apart by
// the files present:
//   - CTranslate2 (a folder with model.bin): model.bin, config.json,
//     vocabulary.json or vocabulary.txt, preprocessor_config.json (e.g.
//     Systran/faster-whisper-base);
//   - transformers (model.safetensors or model.safetensors.index.json with
//     its shards, no model.bin): config.json, generation_config.json,
//     tokenizer.json or vocab.json + added_tokens.json,
//     preprocessor_config.json (e.g. openai/whisper-base, distil-whisper or
//     a language fine-tune). Weights in float32, float16 or bfloat16; mel
//     bins (80 or 128), layer counts and widths come from config.json;
//     suppressed tokens, language and task ids and alignment heads from
//     generation_config.json. Nothing is converted on disk: the same weights
//     give the same transcription in both formats. PyTorch pickles
//     (pytorch_model.bin) are refused: reading one runs code.
// Files are mapped, not copied; "int8" quantises while loading either way.
//
// Public headers: whisper_model.h, transcription.h, whisper_types.h,
// whisper_error.h. Everything under internal/ may change at any time;
// testing/ holds model writers for tests and benchmarks only.
//
//   #include "whisper/whisper_model.h"
//
//   tellwise::WhisperModel model("/path/to/faster-whisper-base",  // or an openai/whisper-base snapshot
//                                {.device = "cpu", .compute_type = "int8"});
//   std::vector<float> audio = ...;  // 16 kHz mono float32 in [-1, 1]
//   tellwise::TranscribeOptions options;  // beam 5, voice filter on, language detected
//   tellwise::Transcription result = model.transcribe(audio, options);
//   std::cout << result.info().language << "\n";
//   while (auto segment = result.next())  // each window is decoded on demand
//       std::cout << segment->start << " " << segment->end << segment->text << "\n";
//
// Hours of audio need not fit in memory: give an AudioSource (see
// transcription.h) instead of the samples, and memory stays flat.
//
// Threads: one WhisperModel serves one call at a time (construct, then
// transcribe/next/detect_language from one thread at a time; the caller
// serialises). Different WhisperModel objects are independent and may run
// on different threads at the same time. A Transcription uses its model:
// keep the model alive and do not start another call on it until the
// transcription has been read to the end or dropped.
//
// Errors: every failure throws tellwise::WhisperError with a message that
// names the file and the culprit (for a model folder: the file, the tensor
// or key, the byte offset where it helps) or the bad option. Every size
// and offset a file states is checked against the file before anything is
// allocated for it.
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

    // Loads and checks the whole folder (either format). Throws
    // WhisperError for an unusable device or compute type, a missing or
    // malformed file, weights whose shapes or types disagree with the
    // configuration, or a tokenizer that does not fit the vocabulary.
    explicit WhisperModel(const std::filesystem::path& folder, const WhisperModelOptions& options = {});
    ~WhisperModel();
    WhisperModel(const WhisperModel&) = delete;
    WhisperModel& operator=(const WhisperModel&) = delete;

    // Runs the voice filter and language detection now; the windows are
    // decoded while the caller reads the segments. Throws WhisperError for
    // unsupported options or an unknown language code.
    Transcription transcribe(std::span<const float> audio, const TranscribeOptions& options = {});
    // The same for audio read piece by piece: the same segments and info as
    // for the whole samples, in memory independent of the audio's length.
    // `audio` is read here (voice filter, levels, language) and then while
    // the segments are read: keep it alive until the transcription ends.
    // Also throws WhisperError for a sample that is not a finite number.
    Transcription transcribe(AudioSource& audio, const TranscribeOptions& options = {});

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
