/*
 * Translates between model sizes and their identifiers by searching one table in both directions,
 * which keeps the two functions consistent. Parsing compares exactly, including upper and lower
 * case.
 */
#include "stt/whisper_model_size.h"

#include <array>
#include <utility>

namespace tellwise {
namespace {

constexpr std::array<std::pair<WhisperModelSize, const char*>, 5> NAMES = {{
    {WhisperModelSize::TINY, "tiny"},
    {WhisperModelSize::BASE, "base"},
    {WhisperModelSize::SMALL, "small"},
    {WhisperModelSize::MEDIUM, "medium"},
    {WhisperModelSize::LARGE, "large-v3"},
}};

}  // namespace

std::string model_size_name(WhisperModelSize size) {
    for (const auto& [s, name] : NAMES)
        if (s == size) return name;
    // Reached only for a value without a row in NAMES.
    return "base";
}

std::optional<WhisperModelSize> parse_model_size(std::string_view name) {
    for (const auto& [s, n] : NAMES)
        if (name == n) return s;
    return std::nullopt;
}

}  // namespace tellwise
