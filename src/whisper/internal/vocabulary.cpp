/*
 * Builds the token table from a JSON array, a text file or a ready list, and finds the special
 * tokens in it. Each of the three factories fills tokens_ and then calls finish(), which derives
 * the reverse lookup from it. resolve_special_tokens is a separate, later step; until it has run,
 * special() holds -1 for every id.
 */
#include "whisper/internal/vocabulary.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "whisper/internal/json_source.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {

// Vocabularies of real models have ~52k entries; anything beyond this is not one.
static constexpr std::size_t MAX_TOKENS = 1u << 22;

Vocabulary Vocabulary::from_json(const ByteSource& source) {
    const nlohmann::json j = parse_json(source);
    if (!j.is_array()) throw WhisperError(fmt::format("{}: expected a JSON array of token strings", source.name()));
    // Checked before memory is reserved for the entries.
    if (j.size() > MAX_TOKENS) throw WhisperError(fmt::format("{}: {} tokens is absurd", source.name(), j.size()));
    Vocabulary v;
    v.tokens_.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
        if (!j[i].is_string())
            throw WhisperError(fmt::format("{}: entry {} is not a string", source.name(), i));
        v.tokens_.push_back(j[i].get<std::string>());
    }
    v.finish();
    return v;
}

Vocabulary Vocabulary::from_text(const ByteSource& source) {
    const auto bytes = source.read_all();
    Vocabulary v;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t start = 0;
    // A final newline adds no token, but an empty line does: "a\n\nb\n" gives "a", "" and "b".
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        v.tokens_.emplace_back(text.substr(start, nl - start));
        if (v.tokens_.size() > MAX_TOKENS)
            throw WhisperError(fmt::format("{}: more than {} lines is absurd", source.name(), MAX_TOKENS));
        start = nl + 1;
    }
    // In a CRLF file an empty line arrives as a lone CR and becomes an empty token once it is
    // stripped. This has to happen before finish(), which looks for empty tokens.
    bool all_cr = !v.tokens_.empty();
    for (const auto& t : v.tokens_) all_cr = all_cr && !t.empty() && t.back() == '\r';
    if (all_cr)
        for (auto& t : v.tokens_) t.pop_back();
    v.finish();
    return v;
}

Vocabulary Vocabulary::from_tokens(std::vector<std::string> tokens) {
    Vocabulary v;
    v.tokens_ = std::move(tokens);
    v.finish();
    return v;
}

// Runs once, after tokens_ is complete; a later change to tokens_ would leave ids_ out of step.
void Vocabulary::finish() {
    ids_.reserve(tokens_.size());
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        ids_.emplace(tokens_[i], static_cast<int>(i));  // keeps the first id of a duplicate
        if (tokens_[i].empty()) multilingual_ = true;
    }
    if (!ids_.count("<|endoftext|>")) {  // the unknown token is always present
        // The id is the old size, so it must be taken before the token is appended.
        ids_.emplace("<|endoftext|>", static_cast<int>(tokens_.size()));
        tokens_.emplace_back("<|endoftext|>");
    }
}

std::optional<int> Vocabulary::id_of(std::string_view token) const {
    // The map is keyed by std::string, so the view is copied for the lookup.
    auto it = ids_.find(std::string(token));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

void Vocabulary::resolve_special_tokens(const std::string& file) {
    auto need = [&](const char* name) {
        auto id = id_of(name);
        if (!id) throw WhisperError(fmt::format("{}: the token {} is missing", file, name));
        return *id;
    };
    special_.eot = need("<|endoftext|>");
    special_.sot = need("<|startoftranscript|>");
    special_.translate = need("<|translate|>");
    special_.transcribe = need("<|transcribe|>");
    special_.sot_lm = need("<|startoflm|>");
    special_.sot_prev = need("<|startofprev|>");
    // Vocabularies use one of two names for this token; <|nospeech|> wins if both exist.
    if (auto ns = id_of("<|nospeech|>"))
        special_.no_speech = *ns;
    else if (auto nc = id_of("<|nocaptions|>"))
        special_.no_speech = *nc;
    else
        throw WhisperError(fmt::format("{}: the token <|nospeech|> (or <|nocaptions|>) is missing", file));
    special_.no_timestamps = need("<|notimestamps|>");
    special_.timestamp_begin = special_.no_timestamps + 1;
    // The bound is tested first, as <|notimestamps|> may be the last token.
    if (static_cast<std::size_t>(special_.timestamp_begin) >= tokens_.size() ||
        tokens_[static_cast<std::size_t>(special_.timestamp_begin)] != "<|0.00|>")
        throw WhisperError(fmt::format("{}: <|notimestamps|> is not followed by the timestamp <|0.00|>", file));
    // An <|endoftext|> that finish() had to append has the highest id, so it fails here.
    if (special_.sot <= special_.eot || special_.translate <= special_.sot)
        throw WhisperError(fmt::format("{}: the special tokens are not in Whisper's order", file));
}

}  // namespace tellwise::whisper
