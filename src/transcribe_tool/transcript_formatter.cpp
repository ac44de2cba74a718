/*
 * Renders the segments of one transcription as a complete string, with format() choosing the
 * renderer and parse() and extension() mapping between names and the enum. No state is kept
 * between calls. Plain text and both subtitle forms trim each segment's text, while JSON passes it
 * on unchanged and adds the values that describe the whole file.
 */
#include "transcribe_tool/transcript_formatter.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tellwise {
namespace {

// Scales, rounds and scales back, with halves going away from zero: 1.23456 at 3 decimals becomes
// 1235 / 1000 = 1.235.
double round_to(double x, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(x * f) / f;
}

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    // Blank text has to return here, because substr throws when it starts at npos.
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

// Names are case-sensitive, and out keeps its old value when the result is false.
bool TranscriptFormatter::parse(const std::string& name, TranscriptFormat& out) {
    if (name == "txt") out = TranscriptFormat::TXT;
    else if (name == "json") out = TranscriptFormat::JSON;
    else if (name == "srt") out = TranscriptFormat::SRT;
    else if (name == "vtt") out = TranscriptFormat::VTT;
    else return false;
    return true;
}

const char* TranscriptFormatter::extension(TranscriptFormat f) {
    switch (f) {
        case TranscriptFormat::TXT: return "txt";
        case TranscriptFormat::JSON: return "json";
        case TranscriptFormat::SRT: return "srt";
        case TranscriptFormat::VTT: return "vtt";
    }
    return "txt";
}

std::string TranscriptFormatter::format(TranscriptFormat f, const TranscriptionInfo& info,
                                        const std::vector<WhisperSegment>& segments) {
    switch (f) {
        case TranscriptFormat::TXT: return txt(segments);
        // dump() ends without a line break; adding one puts the objects of several files on
        // separate lines.
        case TranscriptFormat::JSON: return json(info, segments) + "\n";
        case TranscriptFormat::SRT: return srt(segments);
        case TranscriptFormat::VTT: return vtt(segments);
    }
    return {};
}

std::string TranscriptFormatter::txt(const std::vector<WhisperSegment>& segments) {
    std::string out;
    for (const auto& s : segments) out += trimmed(s.text) + "\n";
    return out;
}

std::string TranscriptFormatter::json(const TranscriptionInfo& info, const std::vector<WhisperSegment>& segments) {
    // The ordered type keeps the keys in the order they are added below, where the plain json type
    // would sort them.
    nlohmann::ordered_json j;
    j["language"] = info.language;
    j["language_probability"] = info.language_probability;
    j["duration"] = info.duration;
    j["duration_after_vad"] = info.duration_after_vad;
    auto list = nlohmann::ordered_json::array();
    for (const auto& s : segments) {
        nlohmann::ordered_json o;
        // As the reference numbers them: from 1, over the whole file.
        o["id"] = s.id;
        o["seek"] = s.seek;
        // Only the two times are rounded, to whole milliseconds; the other numbers go out as they
        // are.
        o["start"] = round_to(s.start, 3);
        o["end"] = round_to(s.end, 3);
        o["text"] = s.text;
        o["tokens"] = s.tokens;
        o["temperature"] = s.temperature;
        o["avg_logprob"] = s.avg_logprob;
        o["compression_ratio"] = s.compression_ratio;
        o["no_speech_prob"] = s.no_speech_prob;
        list.push_back(std::move(o));
    }
    j["segments"] = std::move(list);
    // The -1 keeps the object on one line. With the replace handler, invalid UTF-8 in the text
    // becomes U+FFFD instead of making dump() throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string TranscriptFormatter::timestamp(double seconds, char mark) {
    // Rounded once, before the split, so that a carry reaches every part: 59.9996 s becomes 60000
    // ms and prints as 00:01:00,000. Negative times count as zero.
    const auto ms = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000.0));
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, mark, ms % 1000);
}

std::string TranscriptFormatter::srt(const std::vector<WhisperSegment>& segments) {
    std::string out;
    // Cue numbers are counted here, independent of s.id, and begin at 1.
    int n = 0;
    for (const auto& s : segments)
        out += fmt::format("{}\n{} --> {}\n{}\n\n", ++n, timestamp(s.start, ','), timestamp(s.end, ','), trimmed(s.text));
    return out;
}

std::string TranscriptFormatter::vtt(const std::vector<WhisperSegment>& segments) {
    // The header and its blank line are written even when there are no segments.
    std::string out = "WEBVTT\n\n";
    for (const auto& s : segments)
        out += fmt::format("{} --> {}\n{}\n\n", timestamp(s.start, '.'), timestamp(s.end, '.'), trimmed(s.text));
    return out;
}

}  // namespace tellwise
