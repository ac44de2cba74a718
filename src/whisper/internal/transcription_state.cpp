#include "whisper/internal/transcription_state.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <zlib.h>

#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

constexpr double TIME_PER_FRAME = 0.01;  // hop / sample rate
constexpr double TIME_PRECISION = 0.02;  // one timestamp token
constexpr int INPUT_STRIDE = 2;          // feature frames per encoder position

// Code points Python's str.isspace() accepts.
bool is_space(int cp) {
    return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Decodes the code point at s[i] of valid UTF-8, advancing i.
int decode_at(const std::string& s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    int cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

}  // namespace

std::string python_strip(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    // Leading
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        if (!is_space(decode_at(text, i))) {
            begin = at;
            break;
        }
        begin = i;
    }
    // Trailing: walk forward remembering the end of the last non-space.
    std::size_t last_end = begin;
    for (std::size_t i = begin; i < text.size();) {
        const int cp = decode_at(text, i);
        if (!is_space(cp)) last_end = i;
    }
    end = std::min(last_end, text.size());
    return text.substr(begin, end > begin ? end - begin : 0);
}

double compression_ratio(const std::string& text) {
    if (text.empty()) return 0.0;
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<Bytef> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return 0.0;
    return static_cast<double>(text.size()) / static_cast<double>(size);
}

std::vector<std::pair<std::string, float>> language_probabilities(WhisperModelImpl& model,
                                                                  const std::vector<float>& encoder_out) {
    if (!model.multilingual()) return {{"en", 1.0f}};
    std::vector<float> logits;
    model.search->prompt_logits(model.ctx, encoder_out.data(), {model.vocabulary.special().sot}, logits);
    std::vector<float> sel;
    for (int id : model.lang_ids) sel.push_back(logits[static_cast<std::size_t>(id)]);
    const float mx = *std::max_element(sel.begin(), sel.end());
    float sum = 0.0f;
    for (float& v : sel) sum += (v = std::exp(v - mx));
    std::vector<std::pair<std::string, float>> out;
    for (std::size_t i = 0; i < sel.size(); ++i) out.emplace_back(model.lang_codes[i], sel[i] / sum);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

std::unique_ptr<TranscriptionState> TranscriptionState::start(WhisperModelImpl& model, std::span<const float> audio,
                                                              const TranscribeOptions& options) {
    if (options.temperature.size() != 1 || options.temperature[0] != 0.0f)
        throw WhisperError("only temperature 0.0 is supported (no sampling, no fallback temperatures)");
    if (options.condition_on_previous_text) throw WhisperError("conditioning on previous text is not supported");
    if (!options.initial_prompt.empty()) throw WhisperError("an initial prompt is not supported");
    if (options.task != "transcribe" && options.task != "translate")
        throw WhisperError(fmt::format("unknown task \"{}\" (transcribe or translate)", options.task));
    if (options.max_new_tokens < 0)
        throw WhisperError(fmt::format("max_new_tokens {} is negative", options.max_new_tokens));
    if (options.beam_size < 1 || options.beam_size > 64)
        throw WhisperError(fmt::format("beam size {} is outside 1 to 64", options.beam_size));
    if (!(options.vad_parameters.threshold > 0.0f && options.vad_parameters.threshold < 1.0f) ||
        options.vad_parameters.min_silence_duration_ms < 0 || options.vad_parameters.speech_pad_ms < 0)
        throw WhisperError("voice filter parameters out of range");
    for (float s : audio)
        if (!std::isfinite(s)) throw WhisperError("the audio holds a sample that is not a finite number");

    auto st = std::make_unique<TranscriptionState>();
    st->model = &model;
    st->options = options;
    st->info.duration = static_cast<double>(audio.size()) / FeatureExtractor::SAMPLE_RATE;

    std::vector<float> filtered;
    std::span<const float> used = audio;
    if (options.vad_filter) {
        const auto probs = model.voice_filter->speech_probs(audio);
        VadParameters p{options.vad_parameters.threshold, options.vad_parameters.min_silence_duration_ms,
                        options.vad_parameters.speech_pad_ms};
        const auto chunks = get_speech_timestamps(probs, static_cast<std::int64_t>(audio.size()), p);
        filtered = collect_chunks(audio, chunks);
        used = filtered;
        st->vad_map.emplace(chunks);
    }
    st->info.duration_after_vad = static_cast<double>(used.size()) / FeatureExtractor::SAMPLE_RATE;

    st->features = model.features->compute(used);
    st->total_frames = FeatureExtractor::frame_count(used.size());
    st->content_frames = st->total_frames - 1;

    const auto& sp = model.vocabulary.special();
    std::string language = options.language;
    if (!model.multilingual()) {
        language = "en";
        st->info.language = "en";
        st->info.language_probability = 1.0;
    } else if (language.empty()) {
        std::vector<float> enc;
        model.encode_window(st->features, st->total_frames, 0, WhisperEncoder::N_FRAMES, enc);
        st->info.all_language_probs = language_probabilities(model, enc);
        st->info.language = st->info.all_language_probs.front().first;
        st->info.language_probability = st->info.all_language_probs.front().second;
        language = st->info.language;
        // Transcription's first window ignores the last frame; it is the
        // same input only when the audio fills the window without it.
        if (st->content_frames >= WhisperEncoder::N_FRAMES) st->first_window = std::move(enc);
    } else {
        const auto it = std::find(model.lang_codes.begin(), model.lang_codes.end(), language);
        if (it == model.lang_codes.end()) throw WhisperError(fmt::format("unknown language \"{}\"", language));
        st->info.language = language;
        st->info.language_probability = 1.0;
    }

    st->prompt.push_back(sp.sot);
    if (model.multilingual()) {
        const auto it = std::find(model.lang_codes.begin(), model.lang_codes.end(), language);
        st->prompt.push_back(model.lang_ids[static_cast<std::size_t>(it - model.lang_codes.begin())]);
        st->prompt.push_back(options.task == "translate" ? sp.translate : sp.transcribe);
    }
    return st;
}

bool TranscriptionState::decode_window() {
    if (seek >= content_frames) return false;
    WhisperModelImpl& m = *model;
    m.use_threads();
    const auto& sp = m.vocabulary.special();
    const int tb = sp.timestamp_begin;

    const double time_offset = seek * TIME_PER_FRAME;
    const int segment_size = std::min(WhisperEncoder::N_FRAMES, content_frames - seek);
    const double segment_duration = segment_size * TIME_PER_FRAME;

    std::vector<float> enc;
    if (seek == 0 && !first_window.empty())
        enc = std::move(first_window);
    else
        m.encode_window(features, total_frames, seek, segment_size, enc);
    first_window.clear();

    LogitsProcessor processor(sp, m.weights.dims.n_vocab, {m.suppress_tokens, m.suppress_begin, true, 50});
    SearchOptions so;
    so.beam_size = options.beam_size;
    const int n_ctx = m.weights.dims.n_text_ctx;
    so.max_length = std::min(n_ctx / 2, n_ctx - static_cast<int>(prompt.size()) + 1);
    if (options.max_new_tokens > 0) so.max_length = std::min(so.max_length, options.max_new_tokens);
    const SearchResult r = m.search->run(m.ctx, enc.data(), prompt, processor, so);

    const auto& tokens = r.tokens;
    const double seq_len = static_cast<double>(tokens.size());
    const double avg_logprob = (r.score * seq_len) / (seq_len + 1.0);
    const std::string text = python_strip(m.tokenizer->decode(tokens));
    const double ratio = compression_ratio(text);

    if (r.no_speech_prob > options.no_speech_threshold && !(avg_logprob > options.log_prob_threshold)) {
        seek += segment_size;
        return true;
    }

    struct Piece {
        double start, end;
        std::vector<int> tokens;
    };
    std::vector<Piece> pieces;
    const int window_seek = seek;
    const std::size_t n = tokens.size();
    const bool single_timestamp_ending = n >= 2 && tokens[n - 2] < tb && tokens[n - 1] >= tb;
    std::vector<std::size_t> consecutive;
    for (std::size_t i = 1; i < n; ++i)
        if (tokens[i] >= tb && tokens[i - 1] >= tb) consecutive.push_back(i);
    if (!consecutive.empty()) {
        if (single_timestamp_ending) consecutive.push_back(n);
        std::size_t last = 0;
        for (std::size_t cur : consecutive) {
            std::vector<int> sliced(tokens.begin() + static_cast<std::ptrdiff_t>(last),
                                    tokens.begin() + static_cast<std::ptrdiff_t>(cur));
            const double start = time_offset + (sliced.front() - tb) * TIME_PRECISION;
            const double end = time_offset + (sliced.back() - tb) * TIME_PRECISION;
            pieces.push_back({start, end, std::move(sliced)});
            last = cur;
        }
        const int advance = (tokens[last - 1] - tb) * INPUT_STRIDE;
        // A window must always move the seek forward, or decoding never ends.
        seek += single_timestamp_ending || advance <= 0 ? segment_size : advance;
    } else {
        double duration = segment_duration;
        int last_ts = -1;
        for (int t : tokens)
            if (t >= tb) last_ts = t;
        if (last_ts >= 0 && last_ts != tb) duration = (last_ts - tb) * TIME_PRECISION;
        pieces.push_back({time_offset, time_offset + duration, tokens});
        seek += segment_size;
    }

    for (auto& p : pieces) {
        WhisperSegment s;
        s.text = m.tokenizer->decode(p.tokens);
        if (p.start == p.end || python_strip(s.text).empty()) continue;
        s.id = next_id++;
        s.seek = window_seek;
        s.start = p.start;
        s.end = p.end;
        if (vad_map) {
            s.start = vad_map->original_time(p.start, false);
            s.end = vad_map->original_time(p.end, true);
        }
        s.tokens = std::move(p.tokens);
        s.avg_logprob = avg_logprob;
        s.compression_ratio = ratio;
        s.no_speech_prob = r.no_speech_prob;
        pending.push_back(std::move(s));
    }
    return true;
}

}  // namespace tellwise::whisper
