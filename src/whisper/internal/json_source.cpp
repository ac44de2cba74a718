/*
 * Reads a whole source and parses it as JSON; the read sits outside the try, so only the parser's
 * errors are reported as invalid JSON.
 */
#include "whisper/internal/json_source.h"

#include <fmt/format.h>

#include "whisper/whisper_error.h"

namespace tellwise::whisper {

nlohmann::json parse_json(const ByteSource& source) {
    const auto bytes = source.read_all();
    try {
        return nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& e) {
        throw WhisperError(fmt::format("{}: not valid JSON ({})", source.name(), e.what()));
    }
}

}  // namespace tellwise::whisper
