/*
 * Turns token ids into UTF-8 text and short strings into ids by way of byte-level strings, in
 * which each byte is written as one code point. The constructor reverses that writing once and
 * keeps the raw bytes of the text tokens, so decode() just joins bytes and repairs the result.
 * encode_piece() goes the other way, merging code points by vocabulary rank, and
 * non_speech_tokens() is built on it. The vocabulary is held by reference and must outlive the
 * tokenizer.
 */
#include "whisper/internal/tokenizer.h"

#include <algorithm>
#include <climits>
#include <set>

#include "core/utf8.h"

namespace tellwise::whisper {
namespace {

// GPT-2's bytes_to_unicode: printable bytes keep their code point, the 68
// others map to U+0100 upwards in byte order.
int unicode_of_byte(int b) {
    // Built once, on first use. Bytes 0x00 to 0x20 are the first to be moved, so the space 0x20
    // becomes 256 + 32 = 288 (U+0120). The highest value is 256 + 67 = 323, hence the 324 entries
    // of byte_of_.
    static const auto table = [] {
        std::vector<int> t(256, -1);
        int next = 256;
        for (int c = 0; c < 256; ++c) {
            const bool printable = (c >= 0x21 && c <= 0x7E) || (c >= 0xA1 && c <= 0xAC) || (c >= 0xAE && c <= 0xFF);
            t[c] = printable ? c : next++;
        }
        return t;
    }();
    return table[static_cast<std::size_t>(b)];
}

// Decodes one UTF-8 code point at s[i]; returns -1 on an invalid sequence.
int next_code_point(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A bad lead byte or a cut-off sequence moves i on by a single byte, so the caller's loop
    // still goes forward and can resume at the next lead byte.
    if (len == 0 || i + len > s.size()) {
        ++i;
        return -1;
    }
    int cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc >> 6) != 2) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += len;
    return cp;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Length of the maximal valid prefix (Unicode "substitution of maximal subparts").
        std::size_t need = 0;
        // Range allowed for the second byte. The four narrowed cases keep out overlong forms
        // (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // k ends as the number of bytes that fit. For E2 99 41 the loop stops at k = 2, so the two
        // bytes E2 99 become one U+FFFD and 41 is read afresh as "A".
        std::size_t k = 1;
        for (; k <= need; ++k) {
            if (i + k >= s.size()) break;
            const auto cc = static_cast<unsigned char>(s[i + k]);
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (cc < l || cc > h) break;
        }
        if (k == need + 1) {
            out.append(s.substr(i, need + 1));
            i += need + 1;
        } else {
            out += "\xEF\xBF\xBD";
            i += k;
        }
    }
    return out;
}

Tokenizer::Tokenizer(const Vocabulary& vocabulary) : vocab_(vocabulary) {
    std::fill(std::begin(byte_of_), std::end(byte_of_), -1);
    for (int b = 0; b < 256; ++b) byte_of_[unicode_of_byte(b)] = b;
    // Without an end-of-text id the whole vocabulary counts as text. Ids from eot on get no entry
    // in bytes_, which is how decode() drops them.
    const int eot = vocab_.special().eot >= 0 ? vocab_.special().eot : static_cast<int>(vocab_.size());
    bytes_.resize(static_cast<std::size_t>(eot));
    for (int id = 0; id < eot; ++id) {
        const std::string& t = vocab_.token(id);
        std::string raw;
        std::size_t i = 0;
        while (i < t.size()) {
            const int cp = next_code_point(t, i);
            // The bound of 324 guards the index into byte_of_; invalid sequences (cp = -1) add
            // nothing.
            if (cp >= 0 && cp < 324 && byte_of_[cp] >= 0)
                raw.push_back(static_cast<char>(byte_of_[cp]));
            else if (cp >= 0)  // not a byte-level string: keep the character itself
                append_utf8_unchecked(raw, static_cast<char32_t>(cp));
        }
        bytes_[static_cast<std::size_t>(id)] = std::move(raw);
    }
}

std::string Tokenizer::decode(const std::vector<int>& ids) const {
    std::string raw;
    for (int id : ids)
        if (id >= 0 && static_cast<std::size_t>(id) < bytes_.size()) raw += bytes_[static_cast<std::size_t>(id)];
    // Repair comes after joining, because one character's bytes may be spread over several tokens
    // and would look invalid token by token.
    return utf8_lossy(raw);
}

std::vector<int> Tokenizer::encode_piece(std::string_view utf8) const {
    // Parts as byte-level strings; rank = id in the vocabulary.
    std::vector<std::string> parts;
    for (unsigned char b : utf8) {
        std::string s;
        append_utf8_unchecked(s, static_cast<char32_t>(unicode_of_byte(b)));
        parts.push_back(std::move(s));
    }
    const int eot = vocab_.special().eot;
    // Special tokens are ranked as unknown, so text can never merge into one.
    auto rank = [&](const std::string& s) {
        auto id = vocab_.id_of(s);
        return id && *id < eot ? *id : INT_MAX;
    };
    while (parts.size() > 1) {
        int best = INT_MAX;
        std::size_t at = 0;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const int r = rank(parts[i] + parts[i + 1]);
            // The strict comparison lets the leftmost of equal pairs win. One pair is merged per
            // pass, and the ranks are then looked up again.
            if (r < best) best = r, at = i;
        }
        if (best == INT_MAX) break;
        parts[at] += parts[at + 1];
        parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    std::vector<int> ids;
    for (const auto& p : parts) {
        const int r = rank(p);
        if (r == INT_MAX) return {};  // a byte the vocabulary lacks
        ids.push_back(r);
    }
    return ids;
}

std::vector<int> Tokenizer::non_speech_tokens() const {
    std::vector<std::string> symbols;
    for (const char* s : {"\"", "#", "(", ")", "*", "+", "/", ":", ";", "<", "=", ">", "@", "[", "\\", "]", "^", "_",
                          "`", "{", "|", "}", "~", "\xE3\x80\x8C", "\xE3\x80\x8D", "\xE3\x80\x8E", "\xE3\x80\x8F"})
        symbols.emplace_back(s);
    for (const char* s : {"<<", ">>", "<<<", ">>>", "--", "---", "-(", "-[", "('", "(\"", "((", "))", "(((", ")))",
                          "[[", "]]", "{{", "}}", "\xE2\x99\xAA\xE2\x99\xAA", "\xE2\x99\xAA\xE2\x99\xAA\xE2\x99\xAA"})
        symbols.emplace_back(s);
    const std::vector<std::string> music = {"\xE2\x99\xA9", "\xE2\x99\xAA", "\xE2\x99\xAB", "\xE2\x99\xAC",
                                            "\xE2\x99\xAD", "\xE2\x99\xAE", "\xE2\x99\xAF"};
    // The set drops ids reached by several symbols and gives the result in ascending order.
    std::set<int> result;
    for (const char* s : {" -", " '"}) {
        const auto ids = encode_piece(s);
        if (!ids.empty()) result.insert(ids[0]);
    }
    auto consider = [&](const std::string& symbol, bool miscellaneous) {
        // Symbols are tried with and without a leading space, as the two can be different tokens.
        // A music sign split into several tokens still gives its first id; other symbols are then
        // skipped.
        for (const std::string& text : {symbol, " " + symbol}) {
            const auto ids = encode_piece(text);
            if (!ids.empty() && (ids.size() == 1 || miscellaneous)) result.insert(ids[0]);
        }
    };
    for (const auto& s : symbols) consider(s, false);
    for (const auto& s : music) consider(s, true);
    return {result.begin(), result.end()};
}

}  // namespace tellwise::whisper
