#pragma once
#include <nlohmann/json.hpp>

#include "whisper/internal/byte_source.h"

namespace tellwise::whisper {

// The whole file parsed as JSON; throws WhisperError "<file>: not valid JSON (...)".
nlohmann::json parse_json(const ByteSource& source);

}  // namespace tellwise::whisper
