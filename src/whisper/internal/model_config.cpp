/*
 * Reads two JSON objects into the fields of a ModelConfig and rejects values outside fixed ranges.
 * An absent key leaves its field as it was, so the defaults survive a partial file. The two
 * readers set different fields and can run in either order. Errors found here are thrown as a
 * WhisperError that names the source.
 */
#include "whisper/internal/model_config.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "whisper/internal/json_source.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

nlohmann::json parse_object(const ByteSource& source) {
    nlohmann::json j = parse_json(source);
    if (!j.is_object()) throw WhisperError(fmt::format("{}: expected a JSON object", source.name()));
    return j;
}

// The caller checks that the key exists. A null value is an error here, unlike in positive_int(),
// because null is not an array.
std::vector<int> int_list(const nlohmann::json& j, const char* key, const ByteSource& s) {
    const auto& v = j.at(key);
    if (!v.is_array()) throw WhisperError(fmt::format("{}: '{}' is not a list", s.name(), key));
    std::vector<int> out;
    for (const auto& e : v) {
        // The range is tested on a long long, before the value is narrowed to int.
        if (!e.is_number_integer() || e.get<long long>() < 0 || e.get<long long>() > 10'000'000)
            throw WhisperError(fmt::format("{}: '{}' holds something that is not a token id", s.name(), key));
        out.push_back(e.get<int>());
    }
    return out;
}

// Callers pass the field's current value as the fallback, so an absent or null key changes
// nothing.
int positive_int(const nlohmann::json& j, const char* key, const ByteSource& s, int fallback) {
    if (!j.contains(key) || j.at(key).is_null()) return fallback;
    const auto& v = j.at(key);
    if (!v.is_number_integer() || v.get<long long>() <= 0 || v.get<long long>() > 1'000'000)
        throw WhisperError(fmt::format("{}: '{}' is not a positive integer", s.name(), key));
    return v.get<int>();
}

}  // namespace

void ModelConfig::read_config(const ByteSource& source) {
    const auto j = parse_object(source);
    if (j.contains("suppress_ids")) suppress_ids = int_list(j, "suppress_ids", source);
    if (j.contains("suppress_ids_begin")) {
        suppress_ids_begin = int_list(j, "suppress_ids_begin", source);
        // Tells a list that is present but empty from one that is absent.
        has_suppress_ids_begin = true;
    }
    if (j.contains("lang_ids")) lang_ids = int_list(j, "lang_ids", source);
    // Not used for decoding: kept when well-formed, never a reason to fail.
    if (j.contains("alignment_heads") && j.at("alignment_heads").is_array()) {
        std::vector<std::pair<int, int>> heads;
        bool well_formed = true;
        for (const auto& h : j.at("alignment_heads")) {
            // The order of the tests matters: && stops before h[0] is touched on an entry that is
            // not a pair. One bad entry keeps well_formed false for the rest, and the whole list
            // is then dropped.
            well_formed = well_formed && h.is_array() && h.size() == 2 && h[0].is_number_unsigned() &&
                          h[1].is_number_unsigned() && h[0].get<std::uint64_t>() <= 4096 &&
                          h[1].get<std::uint64_t>() <= 4096;
            if (well_formed) heads.emplace_back(h[0].get<int>(), h[1].get<int>());
        }
        if (well_formed) alignment_heads = std::move(heads);
    }
    if (j.contains("layer_norm_epsilon") && !j.at("layer_norm_epsilon").is_null()) {
        const auto& e = j.at("layer_norm_epsilon");
        if (!e.is_number() || !(e.get<double>() > 0.0) || e.get<double>() > 1.0)
            throw WhisperError(fmt::format("{}: 'layer_norm_epsilon' is not a small positive number", source.name()));
        layer_norm_epsilon = e.get<float>();
    }
}

void ModelConfig::read_preprocessor_config(const ByteSource& source) {
    const auto j = parse_object(source);
    feature_size = positive_int(j, "feature_size", source, feature_size);
    sampling_rate = positive_int(j, "sampling_rate", source, sampling_rate);
    hop_length = positive_int(j, "hop_length", source, hop_length);
    chunk_length = positive_int(j, "chunk_length", source, chunk_length);
    n_fft = positive_int(j, "n_fft", source, n_fft);
    // These four must match exactly, while feature_size may vary up to 512. A chunk is thus 30 *
    // 16000 / 160 = 3000 hops.
    if (sampling_rate != 16000 || hop_length != 160 || chunk_length != 30 || n_fft != 400)
        throw WhisperError(fmt::format(
            "{}: unsupported feature settings (sampling_rate {}, hop_length {}, chunk_length {}, n_fft {}; "
            "this runtime reads 16000, 160, 30, 400)",
            source.name(), sampling_rate, hop_length, chunk_length, n_fft));
    if (feature_size > 512) throw WhisperError(fmt::format("{}: feature_size {} is absurd", source.name(), feature_size));
}

}  // namespace tellwise::whisper
