#pragma once
// tellwise-transcribe: transcribes audio files with a Whisper model folder,
// or a model size or Hub repository id taken from (or downloaded into) the
// Hugging Face cache.
//
//   tellwise-transcribe --model DIR|SIZE|OWNER/NAME [--offline] [--language CODE] [--beam-size N]
//                       [--no-vad] [--compute-type int8|float32]
//                       [--threads N] [--format txt|json|srt|vtt]
//                       [--output-dir DIR] [--quiet] FILE...
//
// Exit status: 0 when every file was transcribed, 1 when a file could not
// be read or transcribed (the others still are), 2 for a usage error or a
// model that cannot be loaded.
#include <iosfwd>
#include <string>
#include <vector>

namespace tellwise {

class TranscribeCommand {
public:
    // `err_is_terminal` picks an updating progress line over one line per step.
    static int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool err_is_terminal = false);
    static std::string usage();
};

}  // namespace tellwise
