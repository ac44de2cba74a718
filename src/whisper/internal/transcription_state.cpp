/*
 * Runs a transcription from audio samples to timed text segments. Both start() overloads check the
 * options, optionally cut the audio down to speech, prepare the log-mel features and then fix the
 * language and the prompt. After that each decode_window() call encodes the window at seek,
 * searches for tokens, splits them at timestamps, queues the segments in pending and moves seek
 * forward. Audio given whole has its features computed at once; an AudioSource is read in several
 * forward passes, so it must be rewindable, give the same samples again and outlive the state, as
 * must the model.
 */
#include "whisper/internal/transcription_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <zlib.h>

#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

constexpr double TIME_PER_FRAME = 0.01;  // hop / sample rate
constexpr double TIME_PRECISION = 0.02;  // one timestamp token
// Equals TIME_PRECISION / TIME_PER_FRAME = 0.02 / 0.01, so decode_window() also uses it to turn
// timestamp steps into feature frames. The three constants have to change together.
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
    // The size check stops a cut-off last character from reading past the end, but i still moves
    // on by the full length and may end up beyond s.size().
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
        // For text that is all white space begin reaches the end, and the result is empty.
        begin = i;
    }
    // Trailing: walk forward remembering the end of the last non-space.
    std::size_t last_end = begin;
    for (std::size_t i = begin; i < text.size();) {
        const int cp = decode_at(text, i);
        if (!is_space(cp)) last_end = i;
    }
    // decode_at() can step past the end on a cut-off character, so the end is limited to the
    // text's size.
    end = std::min(last_end, text.size());
    return text.substr(begin, end > begin ? end - begin : 0);
}

double compression_ratio(const std::string& text) {
    if (text.empty()) return 0.0;
    // compressBound() gives the worst-case size, so the buffer is large enough; compress2() then
    // replaces size with the bytes really written. Repetitive text compresses well and gives a
    // high ratio.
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
    // The logits are indexed by token id. sel follows the order of lang_ids, which runs parallel
    // to lang_codes.
    for (int id : model.lang_ids) sel.push_back(logits[static_cast<std::size_t>(id)]);
    const float mx = *std::max_element(sel.begin(), sel.end());
    float sum = 0.0f;
    // Subtracting the maximum makes the largest term exp(0) = 1, so nothing overflows and the sum
    // is at least 1.
    for (float& v : sel) sum += (v = std::exp(v - mx));
    std::vector<std::pair<std::string, float>> out;
    for (std::size_t i = 0; i < sel.size(); ++i) out.emplace_back(model.lang_codes[i], sel[i] / sum);
    // Being stable, the sort leaves equally likely languages in the order of lang_codes.
    // begin_decoding() takes the front entry as the detected language.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

namespace {

void check_options(const TranscribeOptions& options) {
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
    // Written as a negated range so that a NaN threshold, which fails both comparisons, is refused
    // too.
    if (!(options.vad_parameters.threshold > 0.0f && options.vad_parameters.threshold < 1.0f) ||
        options.vad_parameters.min_silence_duration_ms < 0 || options.vad_parameters.speech_pad_ms < 0)
        throw WhisperError("voice filter parameters out of range");
}

void check_finite(std::span<const float> audio) {
    for (float s : audio)
        if (!std::isfinite(s)) throw WhisperError("the audio holds a sample that is not a finite number");
}

VadParameters vad_parameters(const TranscribeOptions& options) {
    return {options.vad_parameters.threshold, options.vad_parameters.min_silence_duration_ms,
            options.vad_parameters.speech_pad_ms};
}

constexpr std::size_t READ_BLOCK = 1 << 16;  // samples asked of the source at a time

// The samples that reach the decoder, read forward from the source: all of
// them, or those of the speech chunks (sorted and apart, as the voice filter
// makes them), end to end, as collect_chunks() gives them.
class UsedAudio {
public:
    // A null chunks means that all samples are used. The list is not copied and must outlive the
    // reader. Rewinding here lets a new reader start over on a source that an earlier pass has
    // used up.
    UsedAudio(AudioSource& source, const std::vector<SpeechChunk>* chunks) : source_(source), chunks_(chunks) {
        source_.rewind();
    }

    // Appends the next samples to `out`; false at the end.
    bool read(std::vector<float>& out) {
        for (;;) {
            if (at_ == block_.size()) {
                // The block is refilled only when it is used up, then cut to what the source gave.
                // An empty block means the source has ended.
                block_.resize(READ_BLOCK);
                const std::size_t n = source_.read(block_);
                block_.resize(std::min(n, READ_BLOCK));
                at_ = 0;
                if (block_.empty()) return false;
                check_finite(block_);
            }
            // begin and end are the source positions of the unread part of the block, in the same
            // units as the chunk bounds.
            const std::int64_t begin = position_, end = position_ + static_cast<std::int64_t>(block_.size() - at_);
            std::int64_t from = begin, to = end;
            if (chunks_) {
                while (chunk_ < chunks_->size() && (*chunks_)[chunk_].end <= begin) ++chunk_;
                if (chunk_ == chunks_->size()) return false;  // the rest is silence
                // A chunk may start before the block or end after it, so both bounds are clamped.
                // With chunks [1000, 5000) and [60000, 70000) and full blocks of 65536, three
                // calls append 1000 to 5000, 60000 to 65536, and 65536 to 70000. A chunk that
                // starts beyond the block gives from = to = end, which skips the block.
                from = std::clamp((*chunks_)[chunk_].start, begin, end);
                to = std::clamp((*chunks_)[chunk_].end, begin, end);
            }
            const auto first = block_.begin() + static_cast<std::ptrdiff_t>(at_ + (from - begin));
            out.insert(out.end(), first, first + (to - from));
            // Moves past the silence before the chunk as well as the samples just copied, keeping
            // at_ and position_ in step.
            at_ += static_cast<std::size_t>(to - begin);
            position_ = to;
            // A step that found only silence goes round again, so true means that at least one
            // sample was appended.
            if (to > from) return true;
        }
    }

private:
    AudioSource& source_;
    const std::vector<SpeechChunk>* chunks_;
    // Only moves forward, which is why the chunks must be sorted.
    std::size_t chunk_ = 0;
    std::vector<float> block_;
    std::size_t at_ = 0;
    std::int64_t position_ = 0;  // in the source, of block_[at_]
};

}  // namespace

// Gives features window by window without holding all the audio. The constructor runs a full pass
// for the length and the peak level, then window() reads the audio a second time. reader_ points
// to this object's own chunks_, so the object must not be copied or moved.
class StreamedFeatures {
public:
    static constexpr int FRAMES_AT_ONCE = WhisperEncoder::N_FRAMES;

    StreamedFeatures(const FeatureExtractor& extractor, AudioSource& source, std::vector<SpeechChunk> chunks,
                     bool filtered)
        : extractor_(extractor), source_(source), chunks_(std::move(chunks)), filtered_(filtered) {
        // measure() uses samples_ and samples_start_ as its own buffer, so they are reset before
        // the second pass. The new reader must come after it, since both share one source and
        // constructing a reader rewinds it.
        measure();
        reader_.emplace(source_, filtered_ ? &chunks_ : nullptr);
        samples_.clear();
        samples_start_ = 0;
        read_all_ = false;
    }

    std::int64_t length() const { return length_; }

    // Features [n_mels, frames] of frames [from, from + frames); `from`
    // never moves back.
    void window(int from, int frames, std::vector<float>& out) {
        const auto [first, last] = FeatureExtractor::sample_range(length_, from, frames);
        // Samples before samples_start_ are gone and the source is read forward only, so an
        // earlier window cannot be served. Asking for the same window again is fine.
        if (first < samples_start_) throw std::logic_error("streamed features: a window moved back");
        // If the window starts beyond what has been read, everything held is dropped and the loop
        // below reads through the gap.
        const auto drop = static_cast<std::size_t>(
            std::min<std::int64_t>(first - samples_start_, static_cast<std::int64_t>(samples_.size())));
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
        samples_start_ += static_cast<std::int64_t>(drop);
        while (!read_all_ && samples_start_ + static_cast<std::int64_t>(samples_.size()) < last)
            read_all_ = !reader_->read(samples_);
        // length_ comes from the first pass. A source that gives fewer samples the second time is
        // reported here instead of being padded.
        if (samples_start_ + static_cast<std::int64_t>(samples_.size()) < last)
            throw WhisperError(fmt::format("the audio ended after {} samples, {} fewer than when it was first read",
                                           samples_start_ + static_cast<std::int64_t>(samples_.size()),
                                           length_ - samples_start_ - static_cast<std::int64_t>(samples_.size())));
        out.resize(static_cast<std::size_t>(extractor_.n_mels()) * frames);
        extractor_.log_mel(samples_, samples_start_, length_, from, frames, out.data());
        // Scaling by the maximum of the whole audio, not of this window, keeps all windows on one
        // level.
        FeatureExtractor::normalise(out, max_log_);
    }

private:
    // The first pass: the length of the audio that reaches the decoder and
    // the maximum of its log-mel values, which scales every window.
    void measure() {
        UsedAudio reader(source_, filtered_ ? &chunks_ : nullptr);
        std::vector<float> out;
        int done = 0;  // frames measured
        auto measure_frames = [&](std::int64_t length, int end) {
            // Measures frames [done, end), taking length as the length of the whole audio. Only
            // the maximum is kept; the features in out are overwritten by the next batch.
            const int count = end - done;
            out.resize(static_cast<std::size_t>(extractor_.n_mels()) * count);
            max_log_ =
                std::max(max_log_, extractor_.log_mel(samples_, samples_start_, length, done, count, out.data()));
            done = end;
            // Keep what the next frame reads.
            const std::int64_t keep = std::max<std::int64_t>(
                0, static_cast<std::int64_t>(done) * FeatureExtractor::HOP - FeatureExtractor::N_FFT / 2);
            // keep is the first sample of frame number done, which starts half an FFT before its
            // centre at done * HOP. It never falls below samples_start_, because done does not
            // decrease.
            const auto drop = static_cast<std::size_t>(keep - samples_start_);
            samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
            samples_start_ = keep;
        };
        while (reader.read(samples_)) {
            // A frame whose samples have all arrived has its final value
            // whatever follows, once the audio is too long to reflect back
            // and forth; given the samples so far as the whole, it reads them
            // alike.
            const std::int64_t known = samples_start_ + static_cast<std::int64_t>(samples_.size());
            if (known < 2 * FeatureExtractor::N_FFT) continue;
            // Frame f reads up to f * HOP + N_FFT / 2, so the last complete one is (known - N_FFT
            // / 2) / HOP; adding 1 turns that index into a count.
            const auto ready = static_cast<int>((known - FeatureExtractor::N_FFT / 2) / FeatureExtractor::HOP + 1);
            // Waiting for a full batch avoids a call for every block read, while the samples held
            // stay limited to about a batch and a block.
            if (ready - done >= FRAMES_AT_ONCE) measure_frames(known, ready);
        }
        // Samples dropped plus samples still held. The frames left over are measured with this
        // true length, since the last ones depend on where the audio ends.
        length_ = samples_start_ + static_cast<std::int64_t>(samples_.size());
        measure_frames(length_, FeatureExtractor::frame_count(static_cast<std::size_t>(length_)));
    }

    const FeatureExtractor& extractor_;
    AudioSource& source_;
    std::vector<SpeechChunk> chunks_;
    bool filtered_;
    std::int64_t length_ = 0;
    // Starts at minus infinity so that the first measured value replaces it.
    float max_log_ = -std::numeric_limits<float>::infinity();
    std::optional<UsedAudio> reader_;
    std::vector<float> samples_;  // of the used audio, from samples_start_ on
    // Position of samples_[0] in the used audio, that is, after silence has been cut out. It must
    // grow by exactly the number of samples erased.
    std::int64_t samples_start_ = 0;
    bool read_all_ = false;
};

// Defined here, where StreamedFeatures is complete; the header only declares it, and the
// unique_ptr needs the full type to delete it.
TranscriptionState::TranscriptionState() = default;
TranscriptionState::~TranscriptionState() = default;

std::unique_ptr<TranscriptionState> TranscriptionState::start(WhisperModelImpl& model, std::span<const float> audio,
                                                              const TranscribeOptions& options) {
    check_options(options);
    // The whole audio is checked before any model work; the streamed overload checks block by
    // block as it reads.
    check_finite(audio);

    auto st = std::make_unique<TranscriptionState>();
    st->model = &model;
    st->options = options;
    st->info.duration = static_cast<double>(audio.size()) / FeatureExtractor::SAMPLE_RATE;

    std::vector<float> filtered;
    // used views either the caller's audio or filtered, so filtered has to live until the features
    // are computed. The state keeps the features and no view of the audio.
    std::span<const float> used = audio;
    if (options.vad_filter) {
        const auto probs = model.voice_filter->speech_probs(audio);
        const auto chunks =
            get_speech_timestamps(probs, static_cast<std::int64_t>(audio.size()), vad_parameters(options));
        filtered = collect_chunks(audio, chunks);
        used = filtered;
        // Kept so that decode_window() can turn times in the shortened audio back into times in
        // the original.
        st->vad_map.emplace(chunks);
    }
    st->info.duration_after_vad = static_cast<double>(used.size()) / FeatureExtractor::SAMPLE_RATE;

    st->features = model.features->compute(used);
    st->total_frames = FeatureExtractor::frame_count(used.size());
    st->begin_decoding();
    return st;
}

std::unique_ptr<TranscriptionState> TranscriptionState::start(WhisperModelImpl& model, AudioSource& audio,
                                                              const TranscribeOptions& options) {
    check_options(options);

    auto st = std::make_unique<TranscriptionState>();
    st->model = &model;
    st->options = options;

    std::vector<SpeechChunk> chunks;
    if (options.vad_filter) {
        // The filter's own pass: its probabilities are one float per 512
        // samples, small beside the audio.
        std::vector<float> probs, block(READ_BLOCK);
        VoiceFilterStream stream(*model.voice_filter);
        std::int64_t length = 0;
        audio.rewind();
        for (;;) {
            // The count is limited to the block's size, so the span below stays inside the buffer.
            const std::size_t n = std::min(audio.read(block), block.size());
            if (n == 0) break;
            const std::span<const float> got(block.data(), n);
            check_finite(got);
            stream.feed(got, probs);
            length += static_cast<std::int64_t>(n);
        }
        // Takes probs as well, so it has to run before the timestamps are worked out.
        stream.finish(probs);
        chunks = get_speech_timestamps(probs, length, vad_parameters(options));
        st->vad_map.emplace(chunks);
        st->info.duration = static_cast<double>(length) / FeatureExtractor::SAMPLE_RATE;
    }
    // Reads the source once more from the start to measure it. With the voice filter this is the
    // second pass, and decoding makes the third.
    st->streamed = std::make_unique<StreamedFeatures>(*model.features, audio, std::move(chunks), options.vad_filter);
    const std::int64_t used = st->streamed->length();
    // With the filter on, length() counts speech only, so the full duration was already set from
    // the filter's own pass.
    if (!options.vad_filter) st->info.duration = static_cast<double>(used) / FeatureExtractor::SAMPLE_RATE;
    st->info.duration_after_vad = static_cast<double>(used) / FeatureExtractor::SAMPLE_RATE;
    st->total_frames = FeatureExtractor::frame_count(static_cast<std::size_t>(used));
    st->begin_decoding();
    return st;
}

void TranscriptionState::encode(int from, int frames, std::vector<float>& out) {
    if (!streamed) {
        model->encode_window(features, total_frames, from, frames, out);
        return;
    }
    // Frames past the end are not requested from the stream; a from beyond total_frames gives 0
    // instead of a negative count.
    const int n = std::clamp(std::min(frames, total_frames - from), 0, WhisperEncoder::N_FRAMES);
    std::vector<float> window;
    streamed->window(from, n, window);
    // The window is passed as if it were the whole audio, n frames from offset 0, because from has
    // already been applied.
    model->encode_window(window, n, 0, n, out);
}

void TranscriptionState::begin_decoding() {
    // The last frame is left out of decoding, so audio with 501 frames is decoded up to seek =
    // 500.
    content_frames = total_frames - 1;
    WhisperModelImpl& m = *model;
    const auto& sp = m.vocabulary.special();
    std::string language = options.language;
    // A model for English alone ignores the requested language and gets just the start token as
    // prompt, without language or task.
    if (!m.multilingual()) {
        language = "en";
        info.language = "en";
        info.language_probability = 1.0;
    } else if (language.empty()) {
        std::vector<float> enc;
        // Runs before decode_window() and at frame 0, so the streamed features can still serve the
        // first window afterwards.
        encode(0, WhisperEncoder::N_FRAMES, enc);
        info.all_language_probs = language_probabilities(m, enc);
        info.language = info.all_language_probs.front().first;
        info.language_probability = info.all_language_probs.front().second;
        language = info.language;
        // Transcription's first window ignores the last frame; it is the
        // same input only when the audio fills the window without it.
        if (content_frames >= WhisperEncoder::N_FRAMES) first_window = std::move(enc);
    } else {
        const auto it = std::find(m.lang_codes.begin(), m.lang_codes.end(), language);
        if (it == m.lang_codes.end()) throw WhisperError(fmt::format("unknown language \"{}\"", language));
        info.language = language;
        info.language_probability = 1.0;
    }

    prompt.push_back(sp.sot);
    if (m.multilingual()) {
        // This search cannot fail: the language was either detected from lang_codes or checked
        // against it above.
        const auto it = std::find(m.lang_codes.begin(), m.lang_codes.end(), language);
        prompt.push_back(m.lang_ids[static_cast<std::size_t>(it - m.lang_codes.begin())]);
        prompt.push_back(options.task == "translate" ? sp.translate : sp.transcribe);
    }
}

// Handles one window. True means that seek moved, not that a segment was found: a silent window
// adds nothing to pending, so callers must be ready to call again.
bool TranscriptionState::decode_window() {
    if (seek >= content_frames) return false;
    WhisperModelImpl& m = *model;
    m.use_threads();
    const auto& sp = m.vocabulary.special();
    const int tb = sp.timestamp_begin;

    const double time_offset = seek * TIME_PER_FRAME;
    // The last window may be shorter. Its real size, not the padded one, is used for the duration
    // and for moving seek.
    const int segment_size = std::min(WhisperEncoder::N_FRAMES, content_frames - seek);
    const double segment_duration = segment_size * TIME_PER_FRAME;

    std::vector<float> enc;
    if (seek == 0 && !first_window.empty())
        enc = std::move(first_window);
    else
        encode(seek, segment_size, enc);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    first_window.clear();

    LogitsProcessor processor(sp, m.weights.dims.n_vocab, {m.suppress_tokens, m.suppress_begin, true, 50});
    SearchOptions so;
    so.beam_size = options.beam_size;
    const int n_ctx = m.weights.dims.n_text_ctx;
    // Limits the output to half the text context, or to what the prompt leaves free if that is
    // less. A context of 448 with 3 prompt tokens gives min(224, 446) = 224.
    so.max_length = std::min(n_ctx / 2, n_ctx - static_cast<int>(prompt.size()) + 1);
    if (options.max_new_tokens > 0) so.max_length = std::min(so.max_length, options.max_new_tokens);
    const SearchResult r = m.search->run(m.ctx, enc.data(), prompt, processor, so);

    const auto& tokens = r.tokens;
    const double seq_len = static_cast<double>(tokens.size());
    // Multiplies the score back by the token count and divides by one more. A score of -0.5 over 9
    // tokens gives -4.5 / 10 = -0.45; with no tokens the result is 0.
    const double avg_logprob = (r.score * seq_len) / (seq_len + 1.0);
    const std::string text = python_strip(m.tokenizer->decode(tokens));
    const double ratio = compression_ratio(text);

    // A window is skipped as silence only if the no-speech probability is high and the text is not
    // convincing. A good average log probability overrules the first sign.
    if (r.no_speech_prob > options.no_speech_threshold && !(avg_logprob > options.log_prob_threshold)) {
        seek += segment_size;
        return true;
    }

    struct Piece {
        double start, end;
        std::vector<int> tokens;
    };
    std::vector<Piece> pieces;
    // seek is moved on before the segments are built, so the window's own start is saved for them.
    const int window_seek = seek;
    const std::size_t n = tokens.size();
    // Text followed by one lone timestamp: no further segment was begun after it, so the window
    // counts as finished.
    const bool single_timestamp_ending = n >= 2 && tokens[n - 2] < tb && tokens[n - 1] >= tb;
    std::vector<std::size_t> consecutive;
    // Two timestamps in a row close one segment and open the next. The index of the second is
    // stored, so each slice ends with its closing time and the next starts with its opening time.
    for (std::size_t i = 1; i < n; ++i)
        if (tokens[i] >= tb && tokens[i - 1] >= tb) consecutive.push_back(i);
    if (!consecutive.empty()) {
        // Adds the end of the list as a cut, so the text before the lone timestamp becomes a piece
        // too.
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
        // Tokens after the last pair are an unfinished segment and are decoded again in the next
        // window. For tb, text, tb + 100, tb + 100, text the cut is at 3, the piece runs from 0 to
        // 2.0 s, and seek advances 100 * 2 = 200 frames, also 2.0 s.
        const int advance = (tokens[last - 1] - tb) * INPUT_STRIDE;
        // A window must always move the seek forward, or decoding never ends.
        seek += single_timestamp_ending || advance <= 0 ? segment_size : advance;
    } else {
        double duration = segment_duration;
        int last_ts = -1;
        for (int t : tokens)
            if (t >= tb) last_ts = t;
        // Without a pair the whole window is one piece. It ends at the last timestamp, so tb + 150
        // gives 3.0 s; a missing timestamp, or tb itself, leaves the full window length.
        if (last_ts >= 0 && last_ts != tb) duration = (last_ts - tb) * TIME_PRECISION;
        pieces.push_back({time_offset, time_offset + duration, tokens});
        seek += segment_size;
    }

    for (auto& p : pieces) {
        WhisperSegment s;
        s.text = m.tokenizer->decode(p.tokens);
        // Pieces without length or text are dropped before next_id is used, so the ids stay
        // consecutive.
        if (p.start == p.end || python_strip(s.text).empty()) continue;
        s.id = next_id++;
        s.seek = window_seek;
        s.start = p.start;
        s.end = p.end;
        if (vad_map) {
            // Piece times refer to the audio with silence removed. The flag tells the map whether
            // the time is a segment's start (false) or its end (true).
            s.start = vad_map->original_time(p.start, false);
            s.end = vad_map->original_time(p.end, true);
        }
        s.tokens = std::move(p.tokens);
        // The scores were worked out for the window, so all segments cut from it carry the same
        // values.
        s.avg_logprob = avg_logprob;
        s.compression_ratio = ratio;
        s.no_speech_prob = r.no_speech_prob;
        pending.push_back(std::move(s));
    }
    return true;
}

}  // namespace tellwise::whisper
