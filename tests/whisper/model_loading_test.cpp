// Loading model folders: every stored type, both vocabulary files, other
// model shapes, and a table of broken folders that must fail with a clear
// error naming the file and the culprit - never crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "whisper/internal/byte_source.h"
#include "whisper/internal/model_file.h"
#include "whisper/testing/random_model.h"
#include "whisper/testing/whisper_model_access.h"
#include "whisper/whisper_error.h"
#include "whisper/whisper_model.h"
#include "whisper_fixtures.h"

using namespace tellwise;
using namespace tellwise::test;
using namespace tellwise::whisper;
namespace fs = std::filesystem;

namespace {

// The broken-folder table spells out numbers that follow from this spec: "model width 32", "[128]"
// (four times the width) and "16 mel bins". Change a value here and those rows need new texts and
// shapes.
RandomModelSpec small_spec() {
    RandomModelSpec s;
    s.d_model = 32, s.heads = 2, s.n_mels = 16, s.n_text_ctx = 64;
    return s;
}

// Runs just the encoder, on a constant input, so two models can be compared by their output alone.
// The caller supplies both buffers: for small_spec that is 16 * 3000 = 48000 floats in and 1500 *
// 32 = 48000 floats out.
std::vector<float> encode_silence(WhisperModel& m) {
    auto& impl = tellwise::whisper::model_internals(m);
    std::vector<float> mel(static_cast<std::size_t>(impl.weights.dims.n_mels) * 3000, -0.5f);
    std::vector<float> out(static_cast<std::size_t>(1500) * impl.weights.dims.d_model);
    impl.encoder->encode(impl.ctx, mel.data(), out.data());
    return out;
}

// Copies the four bytes in the host's byte order. memcpy lets the offset be unaligned, which it
// usually is after a name; there is no bounds check, so at + 4 must lie inside the buffer.
void patch_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    const std::string s = read_file(p);
    return {s.begin(), s.end()};
}
void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
    write_file(p, std::string(b.begin(), b.end()));
}

// Byte offset of the record of the first variable (version 6 layout).
std::size_t first_record(const std::vector<std::uint8_t>& b) {
    // The file starts with a 4-byte version and a 2-byte length n, followed by n bytes of spec
    // name and two more 4-byte fields, the second of which is the variable count. With n = 12 the
    // first record starts at 4 + 2 + 12 + 4 + 4 = 26.
    std::uint16_t n;
    std::memcpy(&n, b.data() + 4, 2);
    return 4 + 2 + n + 4 + 4;
}

// Byte offset of the first variable's rank (after its name).
std::size_t first_rank(const std::vector<std::uint8_t>& b) {
    // A record opens with a 2-byte name length and the name itself, so the rank byte follows
    // directly after both.
    const std::size_t rec = first_record(b);
    std::uint16_t n;
    std::memcpy(&n, b.data() + rec, 2);
    return rec + 2 + n;
}

// Byte offset of the first variable's dtype code (after its dimensions).
std::size_t first_dtype(const std::vector<std::uint8_t>& b) {
    // The rank is one byte and each dimension takes four, so for rank 1 the dtype code lies 5
    // bytes after the rank. The helper reads the rank from the buffer: call it before patching
    // that byte.
    const std::size_t rank_at = first_rank(b);
    return rank_at + 1 + 4 * b[rank_at];
}

// Shortens a JSON array by its last ten entries and returns it as text. The array must hold at
// least ten, because nlohmann throws when asked to erase an index that is out of range.
std::string nlohmann_free_trim(const std::string& json_text) {
    auto v = nlohmann::json::parse(json_text);
    for (int i = 0; i < 10; ++i) v.erase(v.size() - 1);  // the last timestamps
    return v.dump();
}

// One row of the table: damage is applied to a freshly written valid folder, which is then loaded
// with options. Rows that leave options out load as float32, so a row names them just when the
// compute type or device matters to the failure.
struct BrokenFolder {
    std::string name;
    std::function<void(const fs::path& folder)> damage;
    std::string expected;  // part of the error message
    WhisperModelOptions options = model_options("float32", 1);
};
TELLWISE_PRINT_ROW_BY_NAME(BrokenFolder)

class BrokenModelFolder : public ::testing::TestWithParam<BrokenFolder> {};

// The order matters: a valid folder is written first, then damaged, then loaded, so the failure
// comes from the damage or the options of that row. An exception of another type than WhisperError
// is not caught here and fails the test as well.
TEST_P(BrokenModelFolder, FailsWithAClearError) {
    TempDir t;
    const fs::path folder = t / "model";
    write_random_model(folder, small_spec());
    GetParam().damage(folder);
    try {
        WhisperModel model(folder, GetParam().options);
        FAIL() << "loaded a broken folder";
    } catch (const WhisperError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().expected), std::string::npos)
            << "message: " << e.what();
    }
}

// Builds the variables of small_spec again, applies the change and replaces model.bin. The
// vocabulary and the other files stay as write_random_model left them, so they still fit the
// model. The binary stays well formed, unlike in the rows that patch bytes.
void rewrite_variables(const fs::path& folder, const std::function<void(ModelWriter&)>& change) {
    ModelWriter w = random_model_variables(small_spec());
    change(w);
    w.write(folder / "model.bin");
}

// The third field is matched as a part of the message, so it can leave out wording that may vary.
// The last two rows damage nothing: their folder is valid and the options alone must be refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenModelFolder,
    ::testing::Values(
        BrokenFolder{"missing_folder", [](const fs::path& f) { fs::remove_all(f); }, "model folder not found"},
        BrokenFolder{"missing_model_bin", [](const fs::path& f) { fs::remove(f / "model.bin"); }, "model.bin is missing"},
        BrokenFolder{"missing_vocabulary", [](const fs::path& f) { fs::remove(f / "vocabulary.json"); },
                     "the vocabulary is missing"},
        BrokenFolder{"empty_model_bin", [](const fs::path& f) { write_file(f / "model.bin", ""); },
                     "model.bin: truncated"},
        BrokenFolder{"truncated_model_bin",
                     [](const fs::path& f) {
                         auto b = read_bytes(f / "model.bin");
                         // Half of the file keeps the header whole, so parsing gets under way
                         // before the bytes run out. The empty file in the row above fails at the
                         // very first field instead.
                         b.resize(b.size() / 2);
                         write_bytes(f / "model.bin", b);
                     },
                     "model.bin: truncated"},
        BrokenFolder{"newer_binary_version",
                     [](const fs::path& f) {
                         auto b = read_bytes(f / "model.bin");
                         // The version is the first field of the file. 7 is one above the version
                         // 6 layout that the offset helpers here assume.
                         patch_u32(b, 0, 7);
                         write_bytes(f / "model.bin", b);
                     },
                     "unsupported binary version 7"},
        BrokenFolder{"not_a_whisper_model",
                     [](const fs::path& f) { write_bytes(f / "model.bin", ModelWriter().serialize(6, "TransformerSpec", 1)); },
                     "holds a 'TransformerSpec' model, not a Whisper model"},
        BrokenFolder{"newer_spec_revision",
                     [](const fs::path& f) { write_bytes(f / "model.bin", ModelWriter().serialize(6, "WhisperSpec", 4)); },
                     "Whisper spec revision 4"},
        BrokenFolder{"unknown_dtype",
                     [](const fs::path& f) {
                         auto b = read_bytes(f / "model.bin");
                         // Just the code byte changes; the name, the shape and the stored size
                         // still agree with each other, so the code is the one thing left to
                         // complain about.
                         b[first_dtype(b)] = 9;
                         write_bytes(f / "model.bin", b);
                     },
                     "unknown dtype code 9"},
        BrokenFolder{"size_disagrees_with_shape",
                     [](const fs::path& f) {
                         auto b = read_bytes(f / "model.bin");
                         // The stored size follows the one-byte dtype code. 12345 is odd, so it
                         // cannot be the byte size of a tensor with 2-byte or 4-byte items,
                         // whatever its shape.
                         patch_u32(b, first_dtype(b) + 1, 12345);
                         write_bytes(f / "model.bin", b);
                     },
                     "should hold"},
        BrokenFolder{"absurd_variable_count",
                     [](const fs::path& f) {
                         auto b = read_bytes(f / "model.bin");
                         // The variable count occupies the four bytes just before the first
                         // record. The expected message is about the count itself, so 4294967295
                         // has to be refused up front and not by running off the end of the file.
                         patch_u32(b, first_record(b) - 4, 0xFFFFFFFFu);
                         write_bytes(f / "model.bin", b);
                     },
                     "more than the file can hold"},
        BrokenFolder{"absurd_dimension",
                     [](const fs::path& f) {
                         auto b = read_bytes(f / "model.bin");
                         const std::size_t rank_at = first_rank(b);
                         // With rank 2 the second dimension is read from the old dtype byte and
                         // the first three bytes of the size, and what follows is shifted by four
                         // bytes. Several checks could trip first, so the row expects no more than
                         // the file name.
                         b[rank_at] = 2;  // two dimensions where one was
                         patch_u32(b, rank_at + 1, 0xFFFFFFFFu);
                         write_bytes(f / "model.bin", b);
                     },
                     "model.bin"},
        BrokenFolder{"dangling_alias",
                     [](const fs::path& f) {
                         // The alias itself is normal: the float32 copy built in
                         // LoadAsTheValuesTheyHold points the same name at
                         // decoder/embeddings/weight. Here its target does not exist.
                         rewrite_variables(f, [](ModelWriter& w) { w.alias("decoder/projection/weight", "nowhere/weight"); });
                     },
                     "alias 'decoder/projection/weight' points to 'nowhere/weight', which is not stored"},
        BrokenFolder{"missing_variable",
                     [](const fs::path& f) { rewrite_variables(f, [](ModelWriter& w) { w.remove("encoder/layer_norm/gamma"); }); },
                     "variable 'encoder/layer_norm/gamma' is missing"},
        BrokenFolder{"shapes_disagree",
                     [](const fs::path& f) {
                         rewrite_variables(f, [](ModelWriter& w) {
                             // Seven values for a shape of [7] make a variable that is consistent
                             // in itself. The mismatch shows only against the rest of the model,
                             // where this bias needs 4 * 32 = 128 entries.
                             w.add("decoder/layer_0/ffn/linear_0/bias", {7}, std::vector<float>(7, 0.0f));
                         });
                     },
                     "variable 'decoder/layer_0/ffn/linear_0/bias' has shape [7], expected [128]"},
        BrokenFolder{"heads_do_not_divide_width",
                     [](const fs::path& f) {
                         // 32 / 5 leaves a remainder of 2, so the width cannot be split evenly
                         // among the heads. The count keeps its stored form, an INT16 scalar, so
                         // that its value is the only thing wrong.
                         rewrite_variables(f, [](ModelWriter& w) { w.add_scalar("encoder/num_heads", DType::INT16, 5); });
                     },
                     "'encoder/num_heads' = 5 does not divide the model width 32"},
        BrokenFolder{"weights_not_finite",
                     [](const fs::path& f) {
                         rewrite_variables(f, [](ModelWriter& w) {
                             // The shape stays at the model width of 32, so the variable passes
                             // the shape check and its values are what must be refused.
                             w.add("encoder/layer_norm/beta", {32}, std::vector<float>(32, NAN));
                         });
                     },
                     "variable 'encoder/layer_norm/beta' holds a value that is not finite"},
        // Layers are converted by several threads at once; the error named
        // is still the one met first in the file's order.
        BrokenFolder{"two_layers_broken_first_one_named",
                     [](const fs::path& f) {
                         rewrite_variables(f, [](ModelWriter& w) {
                             std::vector<float> bad(128 * 32, 0.25f);
                             // A single bad value among 128 * 32 = 4096, in row 2, column 13 (77 =
                             // 2 * 32 + 13). A check that samples just the first values or the
                             // first row would miss it.
                             bad[77] = INFINITY;
                             // The decoder layer is added before the encoder layer, yet the
                             // expected message names the encoder. So neither the order of these
                             // calls nor the thread that finishes first may decide which error is
                             // reported.
                             w.add("decoder/layer_0/ffn/linear_0/weight", {128, 32}, bad);
                             w.add("encoder/layer_0/ffn/linear_0/weight", {128, 32}, bad);
                         });
                     },
                     "variable 'encoder/layer_0/ffn/linear_0/weight' holds a value that is not finite"},
        // An int8 model reads half weights straight from the file.
        BrokenFolder{"half_weights_not_finite_for_int8",
                     [](const fs::path& f) {
                         rewrite_variables(f, [](ModelWriter& w) {
                             std::vector<float> bad(128 * 32, 0.25f);
                             // Half precision can represent infinities, so the value is still
                             // infinite after the conversion to FLOAT16 and reaches the loader as
                             // such.
                             bad[100] = -INFINITY;
                             w.add("decoder/layer_0/ffn/linear_0/weight", {128, 32}, bad, DType::FLOAT16);
                         });
                     },
                     "variable 'decoder/layer_0/ffn/linear_0/weight' holds a value that is not finite",
                     model_options("int8", 1)},
        BrokenFolder{"int8_weight_without_scale",
                     [](const fs::path& f) {
                         rewrite_variables(f, [](ModelWriter& w) {
                             // The weight is valid int8 data of the right size, 32 * 32 * 3 = 3072
                             // values. The removal has to follow the add, so that no scale stored
                             // along with the weight is left behind.
                             w.add("encoder/conv2/weight", {32, 32, 3}, std::vector<float>(32 * 32 * 3, 0.5f), DType::INT8);
                             w.remove("encoder/conv2/weight_scale");
                         });
                     },
                     "'encoder/conv2/weight_scale' is missing"},
        BrokenFolder{"vocabulary_too_short",
                     [](const fs::path& f) {
                         // The result is still valid JSON, so the loader gets past parsing and has
                         // to notice the missing entries by their number.
                         auto v = nlohmann_free_trim(read_file(f / "vocabulary.json"));
                         write_file(f / "vocabulary.json", v);
                     },
                     "vocabulary.json holds"},
        BrokenFolder{"vocabulary_not_json", [](const fs::path& f) { write_file(f / "vocabulary.json", "[\"a\", "); },
                     "vocabulary.json: not valid JSON"},
        BrokenFolder{"vocabulary_lacks_a_special_token",
                     [](const fs::path& f) {
                         std::string v = read_file(f / "vocabulary.json");
                         // Both spellings are 16 characters long and the entry keeps its place, so
                         // the number of tokens is unchanged and just the name is missing. If the
                         // token were not in the file, replace would throw std::out_of_range.
                         v.replace(v.find("<|notimestamps|>"), 16, "<|nottimestamp|>");
                         write_file(f / "vocabulary.json", v);
                     },
                     "vocabulary.json: the token <|notimestamps|> is missing"},
        BrokenFolder{"config_not_json", [](const fs::path& f) { write_file(f / "config.json", "{lang_ids: 1"); },
                     "config.json: not valid JSON"},
        BrokenFolder{"config_language_outside_vocabulary",
                     [](const fs::path& f) { write_file(f / "config.json", "{\"lang_ids\": [9999999]}"); },
                     "config.json: language id 9999999 is outside the vocabulary"},
        BrokenFolder{"mel_bins_disagree",
                     [](const fs::path& f) { write_file(f / "preprocessor_config.json", "{\"feature_size\": 128}"); },
                     "feature_size 128 disagrees with model.bin (16 mel bins)"},
        BrokenFolder{"unusable_device", [](const fs::path&) {}, "Unsupported device \"cuda\"",
                     model_options("float32", 1, "", "cuda")},
        BrokenFolder{"unknown_compute_type", [](const fs::path&) {}, "Unsupported compute type \"float16\"",
                     model_options("float16", 1)}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// A damaged file may load or may throw a WhisperError; both pass. What fails the test is another
// exception type, an empty message or a crash of the process.
TEST(ModelLoading, RandomBytesNeverCrashTheLoader) {
    TempDir t;
    const fs::path folder = t / "model";
    write_random_model(folder, small_spec());
    const auto good = read_bytes(folder / "model.bin");
    // The seed is fixed and the output of mt19937 is set by the standard, so a failing round fails
    // again with the same bytes on the next run.
    std::mt19937 rng(42);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::uint8_t> b;
        if (round < 10) {  // pure noise
            // Lengths run from 0 to 4095, so an empty file and files shorter than the header are
            // possible too.
            b.resize(rng() % 4096);
            for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        } else {  // a valid file with a few bytes flipped
            b = good;
            // The changes stay within the first 4096 bytes, where the header and the first records
            // lie. Spread over the whole file they would mostly hit weight values and seldom reach
            // the parser. Positions can repeat, so up to four bytes change.
            for (int k = 0; k < 4; ++k) b[rng() % std::min<std::size_t>(b.size(), 4096)] = static_cast<std::uint8_t>(rng());
        }
        write_bytes(folder / "model.bin", b);
        try {
            WhisperModel model(folder, model_options("float32", 1));
        } catch (const WhisperError& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
        }
    }
}

// The two types go into the weights and others fields of the spec, so a row such as int8_float16
// stores a mix of both in one file.
struct StoredType {
    std::string name;
    DType weights;
    DType others;
};
TELLWISE_PRINT_ROW_BY_NAME(StoredType)

class StoredTypes : public ::testing::TestWithParam<StoredType> {};

// A model stored in another type computes exactly what the float32 model
// holding the converted values computes: the conversion is the only change.
TEST_P(StoredTypes, LoadAsTheValuesTheyHold) {
    TempDir t;
    RandomModelSpec spec = small_spec();
    spec.weights = GetParam().weights;
    spec.others = GetParam().others;
    write_random_model(t / "stored", spec);

    // The same random draws written as float32 after the round trip.
    ModelFile stored(ByteSource::open_file(t / "stored" / "model.bin"));
    // This writer collects the float32 twin of the stored model: the loop reads each variable back
    // from the file and turns it into the values it stands for.
    ModelWriter plain;
    for (const auto& [name, e] : stored.variables()) {
        // Scales are read together with the weight they belong to, and a float32 weight needs
        // none. Copying them would leave stray variables in the plain model.
        if (name.size() > 6 && name.compare(name.size() - 6, 6, "_scale") == 0) continue;
        StoredTensor tensor = stored.read(name);
        // Scalars are copied as they are. They include integer settings such as encoder/num_heads,
        // which the INT16 branch below would otherwise take for quantised weights and look for a
        // scale.
        if (tensor.shape.empty()) {
            plain.add_raw(name, tensor.dtype, tensor.shape, tensor.data);
            continue;
        }
        std::vector<float> v = tensor.to_float();
        if (tensor.dtype == DType::INT8 || tensor.dtype == DType::INT16) {
            const auto scales = stored.read(name + "_scale").to_float();
            // The number of values that share one scale when there is one per row. For shape {128,
            // 32} it is 4096 / 128 = 32, so value 100 belongs to row 3 and uses scales[3].
            const std::size_t per = v.size() / static_cast<std::size_t>(tensor.shape[0]);
            // A single scale serves the whole tensor, otherwise each row has its own. Multiplying
            // by the reciprocal can round differently from dividing by the scale; the final
            // comparison is exact, so this form must match the loader's arithmetic.
            for (std::size_t i = 0; i < v.size(); ++i) v[i] *= 1.0f / scales[scales.size() == 1 ? 0 : i / per];
        }
        plain.add(name, tensor.shape, v);
    }
    // The output projection is a second name for the embedding matrix, not a second copy of the
    // values, so the plain model gets the same link.
    plain.alias("decoder/projection/weight", "decoder/embeddings/weight");
    // This supplies the vocabulary and the rest of the folder, together with a model.bin that the
    // next line replaces. In the reverse order the converted values would be overwritten.
    write_random_model(t / "plain", small_spec());
    plain.write(t / "plain" / "model.bin");

    WhisperModel a(t / "stored", model_options("float32", 1));
    WhisperModel b(t / "plain", model_options("float32", 1));
    // The comparison is exact, with no tolerance. It covers the encoder's output; the decoder
    // variables are loaded but do not influence it.
    EXPECT_EQ(encode_silence(a), encode_silence(b));
}

INSTANTIATE_TEST_SUITE_P(Types, StoredTypes,
                         ::testing::Values(StoredType{"float16", DType::FLOAT16, DType::FLOAT16},
                                           StoredType{"bfloat16", DType::BFLOAT16, DType::BFLOAT16},
                                           StoredType{"int8_float32", DType::INT8, DType::FLOAT32},
                                           StoredType{"int8_float16", DType::INT8, DType::FLOAT16},
                                           StoredType{"int16", DType::INT16, DType::FLOAT32}),
                         [](const auto& info) { return info.param.name; });

TEST(ModelLoading, Int8ModelKeepsItsStoredWeightsAndScales) {
    TempDir t;
    RandomModelSpec spec = small_spec();
    spec.weights = DType::INT8;
    write_random_model(t / "m", spec);
    // "default" takes the compute type from the stored weights, here int8. The same folder is then
    // loaded as float32 to have something to compare with.
    WhisperModel defaulted(t / "m", model_options("default", 1));
    EXPECT_EQ(defaulted.compute_type(), "int8");
    WhisperModel widened(t / "m", model_options("float32", 1));
    EXPECT_EQ(widened.compute_type(), "float32");
    // int8 compute quantises activations: close to, not equal to, float32.
    const auto a = encode_silence(defaulted), b = encode_silence(widened);
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
    // Both bounds are needed. The upper one catches wrong weights or scales; the lower one shows
    // that int8 arithmetic really ran, since a difference of exactly zero would mean that both
    // models computed the same way.
    EXPECT_LT(worst, 0.1);
    EXPECT_GT(worst, 0.0);
}

TEST(ModelLoading, VocabularyTextEqualsJson) {
    TempDir t;
    write_random_model(t / "m", small_spec());
    const auto tokens = nlohmann::json::parse(read_file(t / "m" / "vocabulary.json")).get<std::vector<std::string>>();
    // Loaded before the loop, which deletes vocabulary.json on its first pass. The model stays in
    // memory as the reference for both line endings.
    WhisperModel from_json(t / "m", model_options("float32", 1));
    for (const std::string eol : {"\n", "\r\n"}) {
        std::string text;
        for (const auto& tok : tokens) text += tok + eol;
        // With the JSON file gone the text file is the one vocabulary in the folder. On the second
        // pass there is nothing to delete, and fs::remove then returns false without throwing.
        fs::remove(t / "m" / "vocabulary.json");
        write_file(t / "m" / "vocabulary.txt", text);
        WhisperModel from_text(t / "m", model_options("float32", 1));
        EXPECT_EQ(tellwise::whisper::model_internals(from_text).vocabulary.size(), tellwise::whisper::model_internals(from_json).vocabulary.size());
        EXPECT_TRUE(from_text.is_multilingual());  // the empty line is a token
        // A line number is a token id here, so one skipped or extra line ahead of the timestamps
        // would shift this value by one.
        EXPECT_EQ(tellwise::whisper::model_internals(from_text).vocabulary.special().timestamp_begin,
                  tellwise::whisper::model_internals(from_json).vocabulary.special().timestamp_begin);
    }
}

TEST(ModelLoading, OlderBinaryVersionsLoad) {
    TempDir t;
    write_random_model(t / "m", small_spec());
    // The lambda is called on the spot so that the reference model is destroyed before model.bin
    // is rewritten below. A file may be read in place, so a live model could otherwise see its
    // bytes change.
    const auto reference = [&] {
        WhisperModel m(t / "m", model_options("float32", 1));
        return encode_silence(m);
    }();
    // Version 3: item sizes instead of dtype codes (float32 only here).
    write_bytes(t / "m" / "model.bin", random_model_variables(small_spec()).serialize(3));
    // Both files come from small_spec, and the exact match relies on random_model_variables
    // producing the same values for the same spec each time.
    WhisperModel old(t / "m", model_options("float32", 1));
    EXPECT_EQ(encode_silence(old), reference);
}

TEST(ModelLoading, EnglishOnlyModelNeedsNoLanguage) {
    TempDir t;
    RandomModelSpec spec = small_spec();
    spec.multilingual = false;
    write_random_model(t / "m", spec);
    WhisperModel m(t / "m", model_options("float32", 1));
    EXPECT_FALSE(m.is_multilingual());
    std::vector<float> audio(16000, 0.0f);
    // One second of a quiet tone at about 127 Hz (0.05 * 16000 / 2π), so the model gets something
    // other than digital silence.
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    TranscribeOptions o;
    // The folder is loaded without voice filter weights, and a plain tone is not speech; with the
    // filter off the whole second goes on to the decoder.
    o.vad_filter = false;
    o.beam_size = 2;
    auto r = m.transcribe(audio, o);
    EXPECT_EQ(r.info().language, "en");
    // Nothing is detected for an English-only model: the language is known beforehand, hence a
    // probability of exactly 1.
    EXPECT_EQ(r.info().language_probability, 1.0);
    // The weights are random, so the text means nothing and is not checked. Getting through the
    // decoding without an exception is the test.
    r.all();  // decodes without a language token in the prompt
}

TEST(ModelLoading, LargeV3ShapeIsInferredFromTheVariables) {
    TempDir t;
    RandomModelSpec spec = small_spec();
    spec.n_mels = 128;
    spec.languages = 100;
    write_random_model(t / "m", spec);
    std::string v = read_file(t / "m" / "vocabulary.json");
    // The entry keeps its position, so the id of the token does not change; just its spelling
    // does. The loader must accept both names for the same special token.
    v.replace(v.find("<|nocaptions|>"), 14, "<|nospeech|>");
    write_file(t / "m" / "vocabulary.json", v);
    WhisperModel m(t / "m", model_options("int8", 1));
    EXPECT_EQ(m.n_mels(), 128);
    EXPECT_EQ(m.supported_languages().size(), 100u);
    // Checks the order as well as the number: with 100 languages the last one must be the one that
    // a 99-language model lacks.
    EXPECT_EQ(m.supported_languages().back(), "yue");
    EXPECT_EQ(tellwise::whisper::model_internals(m).vocabulary.token(tellwise::whisper::model_internals(m).vocabulary.special().no_speech), "<|nospeech|>");
}

}  // namespace

namespace {

// A file is read in place where it can be mapped. Releasing a range drops
// it from this process's memory, not from the file: viewing or reading it
// again gives the same bytes, and ranges outside the file are refused.
TEST(ByteSourceTest, ViewedRangesSurviveTheirRelease) {
    TempDir t;
    // Three whole 4096-byte pages and a partial one, so the view also covers a file that does not
    // end on a page boundary.
    std::vector<std::uint8_t> bytes(3 * 4096 + 123);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    {
        std::ofstream f(t / "data.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const auto source = ByteSource::open_file(t / "data.bin");
    ASSERT_EQ(source.size(), bytes.size());
    const std::uint8_t* view = source.view(0, bytes.size());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::memcmp(view, bytes.data(), bytes.size()), 0);
    // The range starts at byte 100, inside the first page, so that page also holds bytes that were
    // not released. The comparison that follows covers the released bytes and their neighbours.
    source.release(100, 2 * 4096);
    EXPECT_EQ(std::memcmp(source.view(0, bytes.size()), bytes.data(), bytes.size()), 0);
    std::vector<std::uint8_t> copy(500);
    // Bytes 4000 to 4499 lie on both sides of the page boundary at 4096.
    source.read(4000, copy.data(), copy.size());
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), bytes.begin() + 4000));
    // Eleven bytes starting ten before the end reach one byte too far, the smallest possible
    // overrun.
    EXPECT_THROW(source.view(bytes.size() - 10, 11), WhisperError);
    // An offset past the end is refused even though no bytes are asked for; the length of 0 does
    // not excuse it.
    EXPECT_THROW(source.read(bytes.size() + 1, copy.data(), 0), WhisperError);

    // An empty file cannot be mapped: reads go through the stream.
    { std::ofstream(t / "empty.bin"); }
    const auto empty = ByteSource::open_file(t / "empty.bin");
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_THROW(empty.view(0, 1), WhisperError);
}

// The loading threads copy parts of the weights at the same time; a file
// cut short after it was opened is a read error, not stale or zero bytes.
TEST(ByteSourceTest, ReadsFromSeveralThreadsAndNoticesAShortenedFile) {
    TempDir t;
    std::vector<std::uint8_t> bytes(1 << 20);
    // The i / 4096 term makes the pages differ. 13 * 4096 is a multiple of 256, so without it each
    // page would hold the same bytes and a read from the wrong page would go unnoticed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 4096);
    {
        std::ofstream f(t / "data.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const auto source = ByteSource::open_file(t / "data.bin");
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&, r] {
            // 4113 bytes are more than a page, so each read touches at least two pages. Each
            // thread has its own buffer; the source is the one object they share.
            std::vector<std::uint8_t> part(4096 + 17);
            for (std::size_t at = static_cast<std::size_t>(r) * 1000; at + part.size() <= bytes.size(); at += 40000) {
                source.read(at, part.data(), part.size());
                if (!std::equal(part.begin(), part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at))) ++wrong;
            }
        });
    // The threads hold references to the source, the bytes and the counter, so they must be
    // finished before the count is read and before the file is shortened.
    for (auto& th : readers) th.join();
    EXPECT_EQ(wrong.load(), 0);

    // The source stays open and goes by the size it saw when it was opened.
    fs::resize_file(t / "data.bin", 1000);
    std::vector<std::uint8_t> tail(100);
    try {
        // The range is valid for the original size of 1048576 bytes, so the bounds check lets it
        // through and the failure has to come from the read itself.
        source.read(bytes.size() - 100, tail.data(), tail.size());
        FAIL() << "read bytes the file no longer holds";
    } catch (const WhisperError& e) {
        EXPECT_NE(std::string(e.what()).find("data.bin: read error"), std::string::npos) << e.what();
    }
}

}  // namespace
