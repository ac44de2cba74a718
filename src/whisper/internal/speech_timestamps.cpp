/*
 * Converts per-window speech probabilities into sample ranges, cuts those ranges out of the audio,
 * and maps times in the shortened audio back to the original. get_speech_timestamps() first finds
 * raw ranges with a two-threshold state machine, then widens them in a second pass.
 * collect_chunks() and SpeechTimestampsMap must be given the same chunks, in time order, or the
 * mapped times will not fit the collected audio.
 */
#include "whisper/internal/speech_timestamps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tellwise::whisper {

std::vector<SpeechChunk> get_speech_timestamps(std::span<const float> probs, std::int64_t n_samples,
                                               const VadParameters& params, int window, int sample_rate) {
    const float threshold = params.threshold;
    // The default 0.5 gives 0.35. The floor matters for low thresholds: 0.1 would give -0.05, and
    // no probability could then end a chunk.
    const float neg_threshold = std::max(threshold - 0.15f, 0.01f);
    // Widened to 64 bits before multiplying; 16000 * 600 / 1000 = 9600 samples.
    const std::int64_t min_silence = static_cast<std::int64_t>(sample_rate) * params.min_silence_duration_ms / 1000;
    const std::int64_t pad = static_cast<std::int64_t>(sample_rate) * params.speech_pad_ms / 1000;
    const std::int64_t min_silence_at_max_speech = static_cast<std::int64_t>(sample_rate) * 98 / 1000;
    const std::int64_t min_speech = 0;

    bool triggered = false;
    std::vector<SpeechChunk> speeches;
    SpeechChunk cur;
    bool have_cur = false;
    // In temp_end, 0 means that no silence is pending. It cannot be a real position, because
    // silence is looked for only after a window has opened a chunk.
    std::int64_t temp_end = 0, prev_end = 0, next_start = 0;
    for (std::size_t i = 0; i < probs.size(); ++i) {
        const float p = probs[i];
        const std::int64_t wi = static_cast<std::int64_t>(window) * static_cast<std::int64_t>(i);
        if (p >= threshold && temp_end) {
            temp_end = 0;
            if (next_start < prev_end) next_start = wi;
        }
        if (p >= threshold && !triggered) {
            triggered = true;
            cur.start = wi;
            have_cur = true;
            continue;
        }
        // A probability between the two thresholds changes nothing: an open chunk stays open and a
        // pending silence keeps its start.
        if (p < neg_threshold && triggered) {
            if (!temp_end) temp_end = wi;
            if (wi - temp_end > min_silence_at_max_speech) prev_end = temp_end;
            // With 512-sample windows and 9600 samples of silence, the chunk closes at the
            // earliest 19 windows after the silence began (19 * 512 = 9728).
            if (wi - temp_end < min_silence) continue;
            // The chunk ends where the silence began, not where it became long enough.
            cur.end = temp_end;
            if (cur.end - cur.start > min_speech) speeches.push_back(cur);
            cur = {};
            have_cur = false;
            prev_end = next_start = temp_end = 0;
            triggered = false;
            continue;
        }
    }
    // Speech still open when the windows run out extends to the end of the audio, including a
    // pending silence that was too short to close it.
    if (have_cur && n_samples - cur.start > min_speech) {
        cur.end = n_samples;
        speeches.push_back(cur);
    }
    for (std::size_t i = 0; i < speeches.size(); ++i) {
        auto& s = speeches[i];
        if (i == 0) s.start = std::max<std::int64_t>(0, s.start - pad);
        if (i + 1 != speeches.size()) {
            auto& next = speeches[i + 1];
            // Both edges are still unpadded here, as only the first chunk's start is widened
            // separately. With a pad of 3200, a gap of 4096 is less than 6400, so both sides move
            // by 2048 and meet without overlapping.
            const std::int64_t gap = next.start - s.end;
            if (gap < 2 * pad) {
                s.end += gap / 2;
                next.start = std::max<std::int64_t>(0, next.start - gap / 2);
            } else {
                s.end = std::min(n_samples, s.end + pad);
                next.start = std::max<std::int64_t>(0, next.start - pad);
            }
        } else {
            s.end = std::min(n_samples, s.end + pad);
        }
    }
    return speeches;
}

std::vector<float> collect_chunks(std::span<const float> audio, const std::vector<SpeechChunk>& chunks) {
    std::vector<float> out;
    for (const auto& c : chunks) {
        // Padding or a caller may place edges outside the audio; clamping keeps the iterators
        // valid, and a chunk left empty is skipped.
        const auto from = static_cast<std::size_t>(std::clamp<std::int64_t>(c.start, 0, static_cast<std::int64_t>(audio.size())));
        const auto to = static_cast<std::size_t>(std::clamp<std::int64_t>(c.end, 0, static_cast<std::int64_t>(audio.size())));
        if (to > from) out.insert(out.end(), audio.begin() + static_cast<std::ptrdiff_t>(from), audio.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return out;
}

SpeechTimestampsMap::SpeechTimestampsMap(const std::vector<SpeechChunk>& chunks, int sample_rate)
    : sample_rate_(sample_rate) {
    std::int64_t previous_end = 0, silent = 0;
    for (const auto& c : chunks) {
        // Chunks [1600, 4800) and [8000, 9600) give silent = 1600, then 4800, so the collected
        // ends are 3200 and 4800 and the silences 0.1 s and 0.3 s.
        silent += c.start - previous_end;
        previous_end = c.end;
        chunk_end_.push_back(c.end - silent);
        silence_before_.push_back(static_cast<double>(silent) / sample_rate_);
    }
}

double SpeechTimestampsMap::original_time(double time, bool is_end) const {
    if (chunk_end_.empty()) return round2(time);
    const auto sample = static_cast<std::int64_t>(time * sample_rate_);
    std::size_t k;
    auto exact = std::find(chunk_end_.begin(), chunk_end_.end(), sample);
    // A time exactly on a seam belongs to two chunks. In the example above, 0.2 s is sample 3200:
    // as an end it maps to 0.3 s, the close of the first chunk, and as a start to 0.5 s, the
    // opening of the second.
    if (is_end && exact != chunk_end_.end()) {
        k = static_cast<std::size_t>(exact - chunk_end_.begin());
    } else {
        k = static_cast<std::size_t>(std::upper_bound(chunk_end_.begin(), chunk_end_.end(), sample) - chunk_end_.begin());
        // Times at or past the end of the collected audio use the last chunk's silence.
        k = std::min(k, chunk_end_.size() - 1);
    }
    return round2(silence_before_[k] + time);
}

double round2(double x) {
    // The shortest exact decimal expansion decides ties as CPython does:
    // format with enough digits to see the exact binary value.
    char buf[64];
    // 0.125 is an exact tie and gives 0.12. 2.675 is stored slightly below its decimal and gives
    // 2.67, while scaling by 100 first would round to 267.5 and lose that difference.
    std::snprintf(buf, sizeof buf, "%.2f", x);  // glibc rounds the exact value, ties to even
    return std::strtod(buf, nullptr);
}

}  // namespace tellwise::whisper
