#pragma once
// The output forms of tellwise-transcribe: plain text, JSON (the field
// names and meanings of the reference decoder's segments, one object per
// file), SubRip and WebVTT subtitles.
#include <string>
#include <vector>

#include "whisper/whisper_types.h"

namespace tellwise {

enum class TranscriptFormat { TXT, JSON, SRT, VTT };

class TranscriptFormatter {
public:
    // "txt", "json", "srt", "vtt"; false for anything else.
    static bool parse(const std::string& name, TranscriptFormat& out);
    static const char* extension(TranscriptFormat f);

    static std::string format(TranscriptFormat f, const TranscriptionInfo& info,
                              const std::vector<WhisperSegment>& segments);

    static std::string txt(const std::vector<WhisperSegment>& segments);
    // One JSON object on one line.
    static std::string json(const TranscriptionInfo& info, const std::vector<WhisperSegment>& segments);
    static std::string srt(const std::vector<WhisperSegment>& segments);
    static std::string vtt(const std::vector<WhisperSegment>& segments);
    // "00:01:02,345" (SubRip) or "00:01:02.345" (WebVTT).
    static std::string timestamp(double seconds, char decimal_mark);
};

}  // namespace tellwise
