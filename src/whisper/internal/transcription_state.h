#pragma once
// The state of one transcription: features of the (voice-filtered) audio,
// whole or computed window by window from an AudioSource, the seek
// position, and the segments decoded but not yet handed out.
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "whisper/internal/speech_timestamps.h"
#include "whisper/internal/whisper_model_impl.h"
#include "whisper/transcription.h"
#include "whisper/whisper_types.h"

namespace tellwise::whisper {

// The features of audio read from an AudioSource, one window at a time:
// the level of the whole is found in a first pass, then the samples each
// window reads are kept while the windows move forward.
class StreamedFeatures;

struct TranscriptionState {
    TranscriptionState();
    ~TranscriptionState();

    WhisperModelImpl* model = nullptr;
    TranscribeOptions options;
    TranscriptionInfo info;
    std::vector<float> features;                 // [n_mels, total_frames] for audio given whole
    std::unique_ptr<StreamedFeatures> streamed;  // else
    int total_frames = 0;
    int content_frames = 0;
    int seek = 0;
    int next_id = 1;
    std::vector<int> prompt;
    std::optional<SpeechTimestampsMap> vad_map;
    std::deque<WhisperSegment> pending;
    // The encoder output of the first window when language detection
    // already computed it.
    std::vector<float> first_window;

    static std::unique_ptr<TranscriptionState> start(WhisperModelImpl& model, std::span<const float> audio,
                                                     const TranscribeOptions& options);
    static std::unique_ptr<TranscriptionState> start(WhisperModelImpl& model, AudioSource& audio,
                                                     const TranscribeOptions& options);
    // Decodes the next window; false when the audio is used up.
    bool decode_window();
    // The encoder output of frames [from, from + frames), zero-padded to a
    // window.
    void encode(int from, int frames, std::vector<float>& out);

private:
    // Language and prompt, once the features can be read.
    void begin_decoding();
};

// Softmax over the language tokens of the first decoder step; best first.
std::vector<std::pair<std::string, float>> language_probabilities(WhisperModelImpl& model,
                                                                  const std::vector<float>& encoder_out);

// len(text) / len(zlib.compress(text)) of UTF-8 bytes; 0 for an empty text.
double compression_ratio(const std::string& text);
// Python's str.strip(): Unicode white space at both ends removed.
std::string python_strip(const std::string& text);

}  // namespace tellwise::whisper
