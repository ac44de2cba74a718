#pragma once
// The id -> token table of a model folder (vocabulary.json, else
// vocabulary.txt) and the special tokens found in it by name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "whisper/internal/byte_source.h"

namespace tellwise::whisper {

struct SpecialTokens {
    int eot = -1;
    int sot = -1;
    int translate = -1;
    int transcribe = -1;
    int sot_lm = -1;
    int sot_prev = -1;
    int no_speech = -1;
    int no_timestamps = -1;
    int timestamp_begin = -1;  // no_timestamps + 1
};

class Vocabulary {
public:
    // Parses vocabulary.json (a JSON array of strings). Throws WhisperError
    // naming the file and the problem.
    static Vocabulary from_json(const ByteSource& source);
    // Parses vocabulary.txt: one token per line, empty lines included; a
    // trailing CR is dropped only when every line has one.
    static Vocabulary from_text(const ByteSource& source);
    // A table already in id order (a transformers tokenizer's).
    static Vocabulary from_tokens(std::vector<std::string> tokens);

    std::size_t size() const { return tokens_.size(); }
    const std::string& token(int id) const { return tokens_.at(static_cast<std::size_t>(id)); }
    std::optional<int> id_of(std::string_view token) const;

    // Resolves the special tokens by name. Throws WhisperError (naming
    // `file`) if one is missing or the timestamps do not follow them.
    void resolve_special_tokens(const std::string& file);
    const SpecialTokens& special() const { return special_; }
    // The multilingual vocabularies hold an empty token.
    bool is_multilingual() const { return multilingual_; }

private:
    void finish();

    std::vector<std::string> tokens_;
    std::unordered_map<std::string, int> ids_;
    SpecialTokens special_;
    bool multilingual_ = false;
};

}  // namespace tellwise::whisper
