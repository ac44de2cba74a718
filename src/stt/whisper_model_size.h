#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tellwise {

// The Whisper sizes the app offers; each value's name is the model
// identifier ("large-v3" for LARGE).
enum class WhisperModelSize { TINY, BASE, SMALL, MEDIUM, LARGE };

std::string model_size_name(WhisperModelSize size);
// Exactly one of the five identifiers, else nullopt ("large" is not one).
std::optional<WhisperModelSize> parse_model_size(std::string_view name);

}  // namespace tellwise
