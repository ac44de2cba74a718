// Text out of tokens: byte-level decoding across token boundaries, lossy
// UTF-8, Python's strip and the compression ratio of the reference.
#include <gtest/gtest.h>

#include "whisper/internal/tokenizer.h"
#include "whisper/internal/transcription_state.h"
#include "whisper/testing/whisper_model_access.h"
#include "whisper/whisper_model.h"
#include "whisper_fixtures.h"

using namespace tellwise;
using namespace tellwise::test;
using namespace tellwise::whisper;

namespace {

TEST(Tokenizer, DecodesMultiByteCharactersSplitAcrossTokens) {
    TELLWISE_REQUIRE_FIXTURE(tiny_model_dir());
    WhisperModel m(tiny_model_dir(), model_options("float32", 1));
    const auto& tok = *tellwise::whisper::model_internals(m).tokenizer;
    // "ö" is 0xC3 0xB6: byte tokens "Ã" (0xC3) and "¶" (0xB6).
    const int c3 = *tellwise::whisper::model_internals(m).vocabulary.id_of("\xC3\x83"), b6 = *tellwise::whisper::model_internals(m).vocabulary.id_of("\xC2\xB6");
    EXPECT_EQ(tok.decode({c3, b6}), "\xC3\xB6");
    EXPECT_EQ(tok.decode({c3}), "\xEF\xBF\xBD");  // a lone lead byte
    // Special and timestamp tokens are dropped; the empty token adds nothing.
    EXPECT_EQ(tok.decode({50364, 2425, 1002, 13, 50257, 50256, 50400}), " Hello world.");
    EXPECT_EQ(tok.encode_piece(" Hello"), (std::vector<int>{2425}));
}

TEST(Tokenizer, Utf8LossyReplacesMaximalInvalidParts) {
    EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98"), "a\xEF\xBF\xBD");          // truncated 4-byte sequence: one U+FFFD
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
    EXPECT_EQ(utf8_lossy("\xE2\x82\xAC ok"), "\xE2\x82\xAC ok");
}

TEST(TextStats, StripAndCompressionRatioAsTheReference) {
    EXPECT_EQ(python_strip("  \xE3\x80\x80Hello world.\xC2\xA0\n"), "Hello world.");
    EXPECT_EQ(python_strip(" \t "), "");
    EXPECT_EQ(compression_ratio(""), 0.0);
    EXPECT_DOUBLE_EQ(compression_ratio("Hello world."), 0.6);  // 12 bytes -> 20 bytes of zlib
}

}  // namespace
