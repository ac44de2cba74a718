#pragma once
// Byte-level BPE over a Whisper vocabulary: ids -> UTF-8 text, and the
// encoding of short symbol strings (for the list of non-speech tokens).
#include <string>
#include <string_view>
#include <vector>

#include "whisper/internal/vocabulary.h"

namespace tellwise::whisper {

class Tokenizer {
public:
    explicit Tokenizer(const Vocabulary& vocabulary);

    // The bytes of every id below <|endoftext|> (special and timestamp
    // tokens are dropped), decoded as UTF-8 with invalid sequences replaced
    // by U+FFFD.
    std::string decode(const std::vector<int>& ids) const;

    // BPE of one pre-tokenised piece (no regex split): the piece's bytes,
    // merging the adjacent pair of lowest rank (= id) until none is known.
    std::vector<int> encode_piece(std::string_view utf8) const;

    // Ids of symbols that are not speech (the reference's list: punctuation
    // runs and music signs that are a single token, plus " -" and " '").
    std::vector<int> non_speech_tokens() const;

private:
    const Vocabulary& vocab_;
    int byte_of_[324];                 // code point of a byte-level char -> byte
    std::vector<std::string> bytes_;  // id -> raw bytes (text tokens only)
};

// Replaces invalid UTF-8 sequences by U+FFFD (as Rust's from_utf8_lossy).
std::string utf8_lossy(std::string_view bytes);

}  // namespace tellwise::whisper
