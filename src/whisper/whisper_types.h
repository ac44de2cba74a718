#pragma once
// Plain records of the Whisper runtime's public interface (whisper_model.h).
#include <string>
#include <utility>
#include <vector>

namespace tellwise {

struct WhisperModelOptions {
    // "cpu" (or "auto", which means the CPU here). Anything else, e.g.
    // "cuda", makes loading fail.
    std::string device = "cpu";
    // "int8": linear weights held as int8 with one scale per output row
    // (quantised at load unless the model is stored so); activations are
    // quantised per row on the fly (symmetric, scale 127 / max|row|, shifted
    // by 128 inside one fused multiply-add before rounding half to even, as
    // the reference decoder does), the products accumulate exactly in int32
    // and are scaled back to float32 as (sum * (1 / input scale)) / weight
    // scale + bias. Layer norms, softmax, attention and the convolutions
    // stay float32 (where the processor has them, the encoder's attention
    // runs on bfloat16 products and the decoder keeps the cross-attention
    // keys and values in 16 bits).
    // "float32": everything in float32 (float16/bfloat16/int8/int16 weights
    // are widened). "default"/"auto": int8 if the model is stored in int8,
    // else float32. Other names make loading fail.
    std::string compute_type = "int8";
    // Threads for one call; 0 = every core the process may run on.
    int threads = 0;
    // Silero voice-filter weights; empty = models/silero_vad_v6.bin in the
    // resource folder. When the file is absent an energy-based filter with
    // the same parameters takes its place (logged once).
    std::string vad_model_path;
};

struct VadOptions {
    float threshold = 0.5f;
    int min_silence_duration_ms = 600;
    int speech_pad_ms = 200;
};

struct TranscribeOptions {
    std::string language;  // code such as "en"; empty = detect
    std::string task = "transcribe";  // or "translate"
    int beam_size = 5;                // 1 = greedy
    int max_new_tokens = 0;           // per 30 s window; 0 = as many as the text context allows
    bool vad_filter = true;
    VadOptions vad_parameters;
    // Only {0.0} is supported (no sampling, no fallback temperatures).
    std::vector<float> temperature{0.0f};
    float compression_ratio_threshold = 2.4f;
    float log_prob_threshold = -1.0f;
    float no_speech_threshold = 0.6f;
    // Must stay false / empty: conditioning on text is not supported.
    bool condition_on_previous_text = false;
    std::string initial_prompt;
};

// One piece of text with its place in the audio, as the reference decoder
// reports it. avg_logprob, compression_ratio and no_speech_prob belong to
// the 30 s window the segment came from.
struct WhisperSegment {
    int id = 0;    // 1, 2, ... over the file
    int seek = 0;  // first feature frame (10 ms) of its window
    double start = 0.0, end = 0.0;  // seconds in the original audio
    std::string text;               // usually with a leading space
    std::vector<int> tokens;        // timestamps included
    double avg_logprob = 0.0;
    double compression_ratio = 0.0;
    double no_speech_prob = 0.0;
    double temperature = 0.0;
};

struct TranscriptionInfo {
    std::string language;
    double language_probability = 1.0;
    double duration = 0.0;            // seconds of input audio
    double duration_after_vad = 0.0;  // seconds that reached the decoder
    // Every language with its probability, best first (detection only).
    std::vector<std::pair<std::string, float>> all_language_probs;
};

}  // namespace tellwise
