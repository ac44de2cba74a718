/*
 * Reads the speech corpus and reference transcripts prepared beforehand, runs the model on audio,
 * and measures how far two transcripts differ. The directory lookup feeds both the layout loader
 * and the message for when there is none. Reference JSON and live output meet in the same segment
 * type, so a single pair of comparisons serves for both: one strict on text, times and language,
 * one counting word edits. No state is kept between calls.
 */
#include "real_speech.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <nlohmann/json.hpp>

#include "stt/whisper_stt.h"

namespace fs = std::filesystem;

namespace tellwise::test {

namespace {

// A variable that is set but empty counts as unset, so the build folder is used then too.
fs::path prepared_dir() {
    if (const char* dir = std::getenv("TELLWISE_REAL_SPEECH_DIR"); dir && *dir) return dir;
    return TELLWISE_REAL_SPEECH_BUILD_DIR;
}

}  // namespace

std::string real_speech_missing() {
    const auto dir = prepared_dir();
    return "the real-speech preparation did not finish: " + (dir / "ready.json").string() +
           " is missing (it needs the test Python environment and the Hub's openai/whisper-* models)";
}

// ready.json is the marker: without it the result is nullopt and a test can skip. Once it exists,
// a file that is not valid JSON throws instead of looking like a missing preparation.
std::optional<RealSpeechLayout> real_speech_layout() {
    const auto dir = prepared_dir();
    std::error_code ec;
    // The error_code overload keeps an unreadable path from throwing; it counts as missing.
    if (dir.empty() || !fs::exists(dir / "ready.json", ec)) return std::nullopt;
    const auto ready = nlohmann::json::parse(std::ifstream(dir / "ready.json"));
    RealSpeechLayout layout;
    layout.root = dir;
    const auto corpus = nlohmann::json::parse(std::ifstream(ready["corpus"].get<std::string>()));
    for (const auto& c : corpus["cases"]) {
        CorpusCase item{c["id"], c["wav"].get<std::string>(), c["text"], c["voice"], c["seconds"]};
        // emplace keeps the first case if an id occurs twice.
        layout.cases.emplace(item.id, item);
    }
    for (const auto& [size, m] : ready["models"].items()) {
        PreparedModel model{m["repo"], m["folder"].get<std::string>(), m["ct2"].get<std::string>(), {}};
        for (const auto& [key, path] : m["refs"].items()) model.refs.emplace(key, path.get<std::string>());
        layout.models.emplace(size, model);
    }
    return layout;
}

std::vector<WhisperSegment> transcribe_like_the_app(WhisperModel& model, std::span<const float> audio, bool vad,
                                                    TranscriptionInfo* info) {
    WhisperConfig config;  // language detected, beam 5
    config.vad_filter = vad;
    auto transcription = model.transcribe(audio, dictation_transcribe_options(config));
    auto segments = transcription.all();
    if (info) *info = transcription.info();
    return segments;
}

// Fills just the times, text and language; the other fields keep their defaults, so don't compare
// those.
std::pair<std::vector<WhisperSegment>, TranscriptionInfo> segments_from_reference(const nlohmann::json& result) {
    std::vector<WhisperSegment> segments;
    for (const auto& s : result["segments"]) {
        WhisperSegment segment;
        segment.start = s["start"].get<double>();
        segment.end = s["end"].get<double>();
        segment.text = s["text"].get<std::string>();
        segments.push_back(std::move(segment));
    }
    TranscriptionInfo info;
    info.language = result["language"].get<std::string>();
    return {segments, info};
}

std::string compare_with_reference(const std::vector<WhisperSegment>& got, const TranscriptionInfo& info,
                                   const nlohmann::json& want) {
    std::string problems;
    if (info.language != want["language"].get<std::string>())
        problems += fmt::format("language {} (reference {}); ", info.language, want["language"].get<std::string>());
    const auto& segments = want["segments"];
    bool same = got.size() == segments.size();
    // `same` starts as the size check, so segments[i] is never read past the end. A start of 1.204
    // against 1.200 passes, 1.210 does not.
    for (std::size_t i = 0; same && i < got.size(); ++i) {
        const auto& w = segments[i];
        same = got[i].text == w["text"].get<std::string>() &&
               std::abs(got[i].start - w["start"].get<double>()) <= 0.005 &&
               std::abs(got[i].end - w["end"].get<double>()) <= 0.005;
    }
    // With equal segments but another language, both listings are still printed after the language
    // note.
    if (same && problems.empty()) return {};
    std::string ours, theirs;
    for (const auto& s : got) ours += fmt::format("    [{:.2f}-{:.2f}]{}\n", s.start, s.end, s.text);
    for (const auto& s : segments)
        theirs += fmt::format("    [{:.2f}-{:.2f}]{}\n", s["start"].get<double>(), s["end"].get<double>(),
                              s["text"].get<std::string>());
    return problems + "\n  ours:\n" + ours + "  reference:\n" + theirs;
}

namespace {

// Bytes from 0x80 up count as letters, which keeps "Größe" one word instead of splitting it at
// each accented character. "Don't stop!" gives "don't" and "stop".
std::vector<std::string> normalised_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        // A moved-from string has no guaranteed content, hence the explicit clear.
        word.clear();
    };
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '\'' || u >= 0x80)
            word += static_cast<char>(std::tolower(u));
        else
            flush();
    }
    flush();
    return words;
}

std::string joined(const std::vector<WhisperSegment>& segments) {
    std::string text;
    // The added space keeps the last word of one segment from merging with the first of the next.
    for (const auto& segment : segments) text += segment.text + " ";
    return text;
}

}  // namespace

WordEdits word_edits(const std::vector<WhisperSegment>& got, const std::vector<WhisperSegment>& want) {
    return word_edits(joined(got), joined(want));
}

// Edit distance over words, keeping two rows of the table. For "a b" against "a c" the rows are 0
// 1 2, then 1 0 1, then 2 1 1, so the result is 1 edit of 2 words.
WordEdits word_edits(const std::string& got, const std::string& want) {
    const auto a = normalised_words(got), b = normalised_words(want);
    std::vector<int> row(b.size() + 1), next(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        next[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j)
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        // After the swap `row` holds the finished line. With no words in `got` the loop never
        // runs, and the first row already gives one edit per word of `want`.
        row.swap(next);
    }
    return {row[b.size()], static_cast<int>(b.size())};
}

}  // namespace tellwise::test
