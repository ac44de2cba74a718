// Loading transformers-format checkpoints (safetensors, tokenizer,
// generation settings): the same weights as a CTranslate2 folder give the
// same model and the same output, and a table of broken checkpoints must
// fail with a clear error naming the file and the culprit - never crash,
// never allocate what a lying header claims.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "whisper/testing/random_model.h"
#include "whisper/testing/transformers_writer.h"
#include "whisper/testing/whisper_model_access.h"
#include "whisper/whisper_error.h"
#include "whisper/whisper_model.h"
#include "whisper_fixtures.h"

using namespace tellwise;
using namespace tellwise::test;
using namespace tellwise::whisper;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Generates tiny checkpoints with random weights in temporary folders and loads them through
// WhisperModel. One group writes a single set of weights in both formats and demands equal
// settings, encoder output and decoded tokens; another checks that layer counts, mel bins and the
// output projection follow the config. The rest start from an intact folder, damage it through
// small helpers that rewrite a header or a JSON file, and expect a WhisperError, in the table one
// whose message contains a given text.
RandomModelSpec small_spec() {
    RandomModelSpec s;
    // The messages expected further down contain these sizes: a width of 32 gives the fc1 shape
    // [128, 32], 16 mel bins give the conv1 shape [32, 16, 3]. Whoever changes a number here has
    // to adapt the table of broken checkpoints.
    s.d_model = 32, s.heads = 2, s.n_mels = 16, s.n_text_ctx = 64, s.encoder_layers = 2, s.decoder_layers = 1;
    return s;
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    const std::string s = read_file(p);
    return {s.begin(), s.end()};
}
void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) { write_file(p, std::string(b.begin(), b.end())); }

// The same weights as a CTranslate2 folder.
void write_ct2_twin(const fs::path& folder, const RandomModelSpec& spec, const TransformersFiles& files) {
    fs::create_directories(folder);
    // These weights come out of the same call that made the checkpoint's files, so no second
    // random draw can make the folders differ. The spec must be the one given to that call, or the
    // vocabulary and config written below would not fit the weights.
    files.same_weights.write(folder / "model.bin");
    write_file(folder / "vocabulary.json", random_vocabulary_json(spec));
    write_file(folder / "config.json", random_config_json(spec));
    write_file(folder / "preprocessor_config.json", json{{"feature_size", spec.n_mels}}.dump());
}

void write_files(const fs::path& folder, const TransformersFiles& files) {
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files.files) write_bytes(folder / name, bytes);
}

// Rewrites a safetensors file's header (the data stays as it is).
void edit_header(const fs::path& file, const std::function<void(json&)>& change) {
    auto bytes = read_bytes(file);
    std::uint64_t n;
    // A safetensors file is an 8-byte little-endian length n, then n bytes of JSON, then the
    // tensor data. Copying the bytes straight into an integer reads the length as it is on a
    // little-endian machine.
    std::memcpy(&n, bytes.data(), 8);
    json header = json::parse(bytes.begin() + 8, bytes.begin() + 8 + static_cast<std::ptrdiff_t>(n));
    change(header);
    const std::string text = header.dump();
    // The changed text usually has another length, so the prefix is made anew. The tensors'
    // data_offsets need no correction, because they count from the end of the header and not from
    // the start of the file.
    const std::uint64_t m = text.size();
    std::vector<std::uint8_t> out(8);
    std::memcpy(out.data(), &m, 8);
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), bytes.begin() + 8 + static_cast<std::ptrdiff_t>(n), bytes.end());
    write_bytes(file, out);
}

void edit_json(const fs::path& file, const std::function<void(json&)>& change) {
    json j = read_json(file);
    change(j);
    write_file(file, j.dump(2));
}

std::vector<float> noise(std::size_t n, unsigned seed) {
    // A fixed seed gives the same samples in each run, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 0.1f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// Goes past transcribe() and stops before any decoding, so a difference in the features or the
// encoder shows up here by itself and not only as different tokens.
std::vector<float> encode(WhisperModel& m, const std::vector<float>& audio) {
    auto& impl = model_internals(m);
    const auto feats = impl.features->compute(audio);
    std::vector<float> out;
    impl.encode_window(feats, FeatureExtractor::frame_count(audio.size()), 0, WhisperEncoder::N_FRAMES, out);
    return out;
}

// One row of the comparison: how the checkpoint is laid out on disk and the compute type with
// which both folders are loaded. The name becomes part of the test's name, so it is limited to
// letters, digits and underscores.
struct Layout {
    std::string name;
    TransformersLayout layout;
    std::string compute_type;
};
TELLWISE_PRINT_ROW_BY_NAME(Layout)

class SameWeightsBothFormats : public ::testing::TestWithParam<Layout> {};

// Every layout of the checkpoint must become exactly the model its
// CTranslate2 conversion is: same vocabulary and decoding settings, the same
// encoder output bit for bit, the same tokens decoded.
TEST_P(SameWeightsBothFormats, LoadAndDecodeAlike) {
    TempDir t;
    const auto spec = small_spec();
    const auto files = random_transformers_files(spec, GetParam().layout);
    write_files(t / "hf", files);
    write_ct2_twin(t / "ct2", spec, files);
    const auto options = model_options(GetParam().compute_type);
    WhisperModel hf(t / "hf", options), ct2(t / "ct2", options);

    auto& a = model_internals(hf);
    auto& b = model_internals(ct2);
    EXPECT_EQ(hf.compute_type(), GetParam().compute_type);
    EXPECT_EQ(a.weights.dims.d_model, b.weights.dims.d_model);
    EXPECT_EQ(a.weights.dims.encoder_layers, b.weights.dims.encoder_layers);
    EXPECT_EQ(a.weights.dims.decoder_layers, b.weights.dims.decoder_layers);
    EXPECT_EQ(a.weights.dims.n_text_ctx, b.weights.dims.n_text_ctx);
    EXPECT_EQ(a.weights.separate_projection, b.weights.separate_projection);
    EXPECT_EQ(a.weights.embedding_scale, b.weights.embedding_scale);
    // A fatal check, because the loop below takes its ids from the first vocabulary and uses them
    // on the second as well.
    ASSERT_EQ(a.vocabulary.size(), b.vocabulary.size());
    for (int id = 0; id < static_cast<int>(a.vocabulary.size()); ++id)
        ASSERT_EQ(a.vocabulary.token(id), b.vocabulary.token(id)) << "id " << id;
    EXPECT_EQ(a.vocabulary.special().timestamp_begin, b.vocabulary.special().timestamp_begin);
    EXPECT_EQ(hf.is_multilingual(), ct2.is_multilingual());
    EXPECT_EQ(a.lang_ids, b.lang_ids);
    EXPECT_EQ(hf.supported_languages(), ct2.supported_languages());
    EXPECT_EQ(a.suppress_tokens, b.suppress_tokens);
    EXPECT_EQ(a.suppress_begin, b.suppress_begin);

    // Three seconds at Whisper's 16 kHz, 48000 samples of noise.
    const auto audio = noise(16000 * 3, 7);
    EXPECT_EQ(encode(hf, audio), encode(ct2, audio));
    // Settings for a model that knows nothing: a voice filter could cut the noise away and leave
    // two empty results to compare, a fixed language needs no detection, and the token limit
    // bounds the decoding where random weights give no dependable end.
    TranscribeOptions o;
    o.beam_size = 2;
    o.vad_filter = false;
    o.language = "en";
    o.max_new_tokens = 12;
    const auto x = hf.transcribe(audio, o).all(), y = ct2.transcribe(audio, o).all();
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(x[i].tokens, y[i].tokens);
        EXPECT_EQ(x[i].text, y[i].text);
        EXPECT_EQ(x[i].avg_logprob, y[i].avg_logprob);
    }
}

// Starts from the default layout and lets f change it, so a row in the table spells out only what
// differs.
TransformersLayout layout(std::function<void(TransformersLayout&)> f) {
    TransformersLayout l;
    f(l);
    return l;
}

// The first two rows keep the default layout; the others change a single field, so a failing row
// points at one way of storing the checkpoint.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SameWeightsBothFormats,
    ::testing::Values(
        Layout{"float32_tokenizer_json", {}, "float32"},
        Layout{"float32_quantised_at_load", {}, "int8"},
        Layout{"float16", layout([](auto& l) { l.half = true; }), "float32"},
        Layout{"float16_quantised_at_load", layout([](auto& l) { l.half = true; }), "int8"},
        Layout{"vocab_json_and_added_tokens", layout([](auto& l) { l.tokenizer_json = false; }), "float32"},
        Layout{"three_shards", layout([](auto& l) { l.shards = 3; }), "int8"},
        Layout{"timestamps_left_out_of_the_tokenizer", layout([](auto& l) { l.timestamps_in_tokenizer = false; }), "float32"},
        Layout{"no_generation_config", layout([](auto& l) { l.generation_config = false; }), "float32"}),
    [](const auto& info) { return info.param.name; });

// A decoder with fewer layers than the encoder (distil-whisper's shape) and
// 128 mel bins (large-v3's) are read from the config.
TEST(TransformersShapes, FewerDecoderLayersAnd128MelBins) {
    TempDir t;
    auto spec = small_spec();
    // The two layer counts differ on purpose: a loader that used one of them for both stacks would
    // fail the checks below.
    spec.encoder_layers = 3, spec.decoder_layers = 1, spec.n_mels = 128;
    write_random_transformers_model(t / "hf", spec);
    WhisperModel m(t / "hf", model_options("float32"));
    EXPECT_EQ(m.n_mels(), 128);
    EXPECT_EQ(model_internals(m).weights.dims.encoder_layers, 3);
    EXPECT_EQ(model_internals(m).weights.dims.decoder_layers, 1);
    EXPECT_EQ(model_internals(m).config.alignment_heads, (std::vector<std::pair<int, int>>{{0, 0}}));
}

// An untied output projection (tie_word_embeddings false) is its own matrix;
// a tied one is the embeddings even when a copy is stored.
TEST(TransformersShapes, OutputProjectionTiedUnlessTheConfigSaysOtherwise) {
    TempDir t;
    const auto spec = small_spec();
    auto files = random_transformers_files(spec);
    // A reference into the map entry that is replaced further down. The tensors are copied out
    // before that, and bytes is not used afterwards.
    const auto& bytes = files.files["model.safetensors"];
    std::uint64_t n;
    std::memcpy(&n, bytes.data(), 8);
    const json h = json::parse(bytes.begin() + 8, bytes.begin() + 8 + static_cast<std::ptrdiff_t>(n));
    std::map<std::string, SafetensorsTensor> tensors;
    for (const auto& [name, info] : h.items()) {
        // The optional metadata entry has no dtype, shape or offsets, so it cannot be read as a
        // tensor.
        if (name == "__metadata__") continue;
        // Offsets are relative to the data section, which starts at 8 + n. With a header of 1000
        // bytes, an offset of 64 means byte 1072 of the file.
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(8 + n + info["data_offsets"][0].get<std::uint64_t>());
        const auto to = bytes.begin() + static_cast<std::ptrdiff_t>(8 + n + info["data_offsets"][1].get<std::uint64_t>());
        tensors[name] = {info["dtype"], info["shape"].get<std::vector<std::int64_t>>(), {from, to}};
    }
    // A copy of the embeddings brings along the right dtype and shape. Filled with zero bytes it
    // holds only 0.0, which makes it easy to tell from the random embeddings.
    auto projection = tensors["model.decoder.embed_tokens.weight"];
    std::fill(projection.data.begin(), projection.data.end(), 0);
    tensors["proj_out.weight"] = projection;
    files.files["model.safetensors"] = safetensors_bytes(tensors);
    write_files(t / "tied", files);
    // Both folders get the same weights, including the stored projection. The config flag changed
    // below is the only difference, so it alone decides which matrix is used.
    write_files(t / "untied", files);
    edit_json(t / "untied" / "config.json", [](json& c) { c["tie_word_embeddings"] = false; });

    WhisperModel tied(t / "tied", model_options("float32")), untied(t / "untied", model_options("float32"));
    EXPECT_FALSE(model_internals(tied).weights.separate_projection);
    auto& w = model_internals(untied).weights;
    ASSERT_TRUE(w.separate_projection);
    EXPECT_EQ(w.projection.out_features(), spec.vocabulary_size());
    // Filled with ones beforehand, so that a call that writes nothing cannot pass for the zeros of
    // the stored projection.
    std::vector<float> row(static_cast<std::size_t>(spec.d_model), 1.0f);
    w.projection.row(5, row.data());
    EXPECT_EQ(row, std::vector<float>(row.size(), 0.0f));
}

// One way to damage a checkpoint. The function gets the folder of an intact model and changes it
// in place; the expected text is searched for within the message, so it can be limited to the part
// that matters.
struct BrokenCheckpoint {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string expected;  // part of the message
};
TELLWISE_PRINT_ROW_BY_NAME(BrokenCheckpoint)

class BrokenTransformersFolder : public ::testing::TestWithParam<BrokenCheckpoint> {};

TEST_P(BrokenTransformersFolder, FailsWithAClearError) {
    TempDir t;
    const fs::path folder = t / "model";
    write_random_transformers_model(folder, small_spec());
    GetParam().damage(folder);
    // The folder is damaged once and loaded twice, so both compute types have to refuse it with
    // the same expected text.
    for (const char* compute : {"float32", "int8"}) {
        try {
            WhisperModel model(folder, model_options(compute));
            ADD_FAILURE() << "loaded a broken checkpoint (" << compute << ")";
        } catch (const WhisperError& e) {
            // Only WhisperError is caught. Any other exception, such as one from the JSON library
            // or a failed allocation, leaves the test body and makes GoogleTest report a failure.
            EXPECT_NE(std::string(e.what()).find(GetParam().expected), std::string::npos) << "message: " << e.what();
        }
    }
}

const std::string ST = "model.safetensors";
// Many rows damage this tensor. Its shape is [128, 32] in F32, which makes 4096 values or 16384
// bytes. A shape of [128, 33] therefore needs 16896 bytes and F16 only 8192, while I32 or the
// shape [32, 128] fits the byte count exactly and has to be caught by the checks of dtype and
// shape.
const std::string FC1 = "model.encoder.layers.0.fc1.weight";

// Changes the length prefix alone; the header text, the data and the file size stay. The table
// uses 1 << 40, which is the 1099511627776 of the message, and ~0, the largest 64-bit value:
// adding the 8 bytes of the prefix to it wraps round to 7, so a sum compared with the file size
// would look harmless.
void set_header_length(const fs::path& file, std::uint64_t n) {
    auto b = read_bytes(file);
    std::memcpy(b.data(), &n, 8);
    write_bytes(file, b);
}

// Where a damage breaks more than one rule, the expected text also fixes which of them is
// reported, so reordering the loader's checks can fail a row although the checkpoint is still
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenTransformersFolder,
    ::testing::Values(
        BrokenCheckpoint{"truncated_data",
                         [](const fs::path& f) {
                             auto b = read_bytes(f / ST);
                             // The embeddings alone take 1813 * 32 * 4 = 232064 bytes, far more
                             // than the header, so the cut falls into the data. The header still
                             // parses, but some of its offsets now lie beyond the end.
                             b.resize(b.size() / 2);
                             write_bytes(f / ST, b);
                         },
                         "reach past the end of the data"},
        BrokenCheckpoint{"shorter_than_the_header_length",
                         [](const fs::path& f) { write_bytes(f / ST, {1, 0, 0}); }, "fewer than the 8 of the header length"},
        BrokenCheckpoint{"header_longer_than_the_file",
                         [](const fs::path& f) { set_header_length(f / ST, 1ull << 40); }, "the header claims 1099511627776 bytes"},
        BrokenCheckpoint{"header_length_beyond_any_file",
                         [](const fs::path& f) { set_header_length(f / ST, ~0ull); }, "the header claims"},
        BrokenCheckpoint{"header_not_json",
                         [](const fs::path& f) {
                             auto b = read_bytes(f / ST);
                             // Bytes 8 and 9 are the first two characters of the header. Turning
                             // the opening brace and quote into "[{" leaves a key without its
                             // opening quote, while the length prefix remains correct.
                             b[8] = '[';
                             b[9] = '{';
                             write_bytes(f / ST, b);
                         },
                         "model.safetensors: the header is not valid JSON"},
        BrokenCheckpoint{"header_not_an_object",
                         [](const fs::path& f) { edit_header(f / ST, [](json& h) { h = json::array({1, 2}); }); },
                         "the header is not a JSON object"},
        BrokenCheckpoint{"overlapping_tensors",
                         [](const fs::path& f) {
                             edit_header(f / ST, [](json& h) {
                                 // Both matrices have 4096 values, so the borrowed range has the
                                 // right size for fc2 too, and the overlap is the only thing
                                 // wrong.
                                 h["model.encoder.layers.0.fc2.weight"]["data_offsets"] = h[FC1]["data_offsets"];
                             });
                         },
                         "overlap"},
        BrokenCheckpoint{"offsets_out_of_the_file",
                         [](const fs::path& f) {
                             edit_header(f / ST, [](json& h) {
                                 const std::uint64_t b = h[FC1]["data_offsets"][0], e = h[FC1]["data_offsets"][1];
                                 // Both ends move by the same amount: the length still agrees with
                                 // the shape and only the position is impossible.
                                 h[FC1]["data_offsets"] = {b + (1ull << 40), e + (1ull << 40)};
                             });
                         },
                         "tensor 'model.encoder.layers.0.fc1.weight': data_offsets"},
        BrokenCheckpoint{"offsets_backwards",
                         [](const fs::path& f) {
                             edit_header(f / ST, [](json& h) {
                                 // With the ends swapped, end minus begin is -16384, which as an
                                 // unsigned 64-bit number becomes 2^64 - 16384. The order
                                 // therefore has to be tested before a length is computed.
                                 h[FC1]["data_offsets"] = {h[FC1]["data_offsets"][1], h[FC1]["data_offsets"][0]};
                             });
                         },
                         "run backwards"},
        BrokenCheckpoint{"shape_disagrees_with_the_byte_count",
                         [](const fs::path& f) { edit_header(f / ST, [](json& h) { h[FC1]["shape"] = {128, 33}; }); },
                         "tensor 'model.encoder.layers.0.fc1.weight': shape [128, 33] of dtype F32 needs 16896 bytes"},
        BrokenCheckpoint{"dtype_disagrees_with_the_byte_count",
                         [](const fs::path& f) { edit_header(f / ST, [](json& h) { h[FC1]["dtype"] = "F16"; }); },
                         "of dtype F16 needs"},
        BrokenCheckpoint{"unknown_dtype",
                         [](const fs::path& f) { edit_header(f / ST, [](json& h) { h[FC1]["dtype"] = "F17"; }); },
                         "unknown dtype 'F17'"},
        BrokenCheckpoint{"absurd_shape",
                         [](const fs::path& f) {
                             // 2^40 * 2^40 is 2^80, which wraps to 0 in 64 bits, so an unchecked
                             // product would make this huge shape look like an empty tensor.
                             edit_header(f / ST, [](json& h) { h[FC1]["shape"] = {1ull << 40, 1ull << 40}; });
                         },
                         "is absurd"},
        BrokenCheckpoint{"integer_weights",
                         [](const fs::path& f) { edit_header(f / ST, [](json& h) { h[FC1]["dtype"] = "I32"; }); },
                         "tensor 'model.encoder.layers.0.fc1.weight' is I32; weights must be F32, F16 or BF16"},
        BrokenCheckpoint{"wrong_shape_same_bytes",
                         [](const fs::path& f) { edit_header(f / ST, [](json& h) { h[FC1]["shape"] = {32, 128}; }); },
                         "tensor 'model.encoder.layers.0.fc1.weight' has shape [32, 128], expected [128, 32]"},
        BrokenCheckpoint{"missing_tensor",
                         [](const fs::path& f) {
                             // Only the header entry goes; its bytes stay in the file, claimed by
                             // no tensor. The message has to name the missing tensor and not the
                             // unused range.
                             edit_header(f / ST, [](json& h) { h.erase("model.decoder.layers.0.encoder_attn.v_proj.bias"); });
                         },
                         "tensor 'model.decoder.layers.0.encoder_attn.v_proj.bias' is missing"},
        BrokenCheckpoint{"fewer_layers_than_the_config",
                         [](const fs::path& f) { edit_json(f / "config.json", [](json& c) { c["encoder_layers"] = 3; }); },
                         "tensor 'model.encoder.layers.2.self_attn_layer_norm.weight' is missing"},
        BrokenCheckpoint{"absurd_width",
                         [](const fs::path& f) { edit_json(f / "config.json", [](json& c) { c["d_model"] = 1'000'000'000; }); },
                         "config.json: 'd_model' is 1000000000"},
        BrokenCheckpoint{"absurd_layer_count",
                         [](const fs::path& f) { edit_json(f / "config.json", [](json& c) { c["decoder_layers"] = 100000; }); },
                         "'decoder_layers' is 100000"},
        BrokenCheckpoint{"heads_do_not_divide_the_width",
                         [](const fs::path& f) { edit_json(f / "config.json", [](json& c) { c["encoder_attention_heads"] = 5; }); },
                         "'encoder_attention_heads' 5 does not divide d_model 32"},
        BrokenCheckpoint{"not_gelu",
                         [](const fs::path& f) { edit_json(f / "config.json", [](json& c) { c["activation_function"] = "relu"; }); },
                         "activation_function is \"relu\""},
        BrokenCheckpoint{"other_model_type",
                         [](const fs::path& f) { edit_json(f / "config.json", [](json& c) { c["model_type"] = "bart"; }); },
                         "model_type is \"bart\""},
        BrokenCheckpoint{"deeply_nested_value",
                         [](const fs::path& f) {
                             std::string c = read_file(f / "config.json");
                             const std::string deep = std::string(200000, '[') + std::string(200000, ']');
                             // The text replaced is 13 characters long and must match the written
                             // config exactly, space included. If it is not found, replace()
                             // throws on the npos position, so the row fails instead of testing an
                             // undamaged file. Editing the text spares the test from building and
                             // dumping 200000 nested lists as JSON values itself.
                             c.replace(c.find("\"d_model\": 32"), 13, "\"d_model\": " + deep);
                             write_file(f / "config.json", c);
                         },
                         "config.json: 'd_model' is a list"},
        BrokenCheckpoint{"config_missing", [](const fs::path& f) { fs::remove(f / "config.json"); },
                         "config.json is missing"},
        BrokenCheckpoint{"config_not_json", [](const fs::path& f) { write_file(f / "config.json", "{\"d_model\": "); },
                         "config.json: not valid JSON"},
        BrokenCheckpoint{"mel_bins_disagree",
                         [](const fs::path& f) { edit_json(f / "preprocessor_config.json", [](json& c) { c["feature_size"] = 80; }); },
                         "preprocessor_config.json: feature_size 80 disagrees with config.json's num_mel_bins 16"},
        BrokenCheckpoint{"conv_disagrees_with_mel_bins",
                         [](const fs::path& f) {
                             // Both files are set to 80, so they agree with each other and the
                             // mismatch can only be found in the convolution's weights, which were
                             // made for 16 bins.
                             edit_json(f / "config.json", [](json& c) { c["num_mel_bins"] = 80; });
                             edit_json(f / "preprocessor_config.json", [](json& c) { c["feature_size"] = 80; });
                         },
                         "tensor 'model.encoder.conv1.weight' has shape [32, 16, 3], expected [32, 80, 3]"},
        BrokenCheckpoint{"vocab_size_below_the_tokenizer",
                         [](const fs::path& f) { edit_json(f / "config.json", [](json& c) { c["vocab_size"] = 1000; }); },
                         "tokenizer.json: holds token ids up to 1812, but config.json's vocab_size is 1000"},
        BrokenCheckpoint{"vocab_size_above_the_embeddings",
                         [](const fs::path& f) { edit_json(f / "config.json", [](json& c) { c["vocab_size"] = 1900; }); },
                         "tensor 'model.decoder.embed_tokens.weight' has shape [1813, 32], expected [1900, 32]"},
        BrokenCheckpoint{"tokenizer_with_a_gap",
                         [](const fs::path& f) {
                             // The ids after 290 keep their values, so removing one token leaves a
                             // hole in the numbering and does not just shorten the vocabulary.
                             edit_json(f / "tokenizer.json", [](json& t) { t["model"]["vocab"].erase("tok290"); });
                         },
                         "tokenizer.json: no token has id 290"},
        BrokenCheckpoint{"tokenizer_id_given_twice",
                         [](const fs::path& f) {
                             // This also leaves the token's former id without an owner. The
                             // expected text asks for the duplicate to be reported, not the gap.
                             edit_json(f / "tokenizer.json", [](json& t) { t["added_tokens"][3]["id"] = 5; });
                         },
                         "tokenizer.json: id 5 is given to both"},
        BrokenCheckpoint{"tokenizer_not_bpe",
                         [](const fs::path& f) {
                             edit_json(f / "tokenizer.json", [](json& t) { t["model"]["type"] = "Unigram"; });
                         },
                         "the tokenizer model is \"Unigram\""},
        BrokenCheckpoint{"tokenizer_missing",
                         [](const fs::path& f) { fs::remove(f / "tokenizer.json"); },
                         "the tokenizer is missing"},
        BrokenCheckpoint{"language_ids_of_another_vocabulary",
                         [](const fs::path& f) {
                             // The id 300 lies within the vocabulary of 1813 tokens, so a range
                             // check would accept it. Only comparing the token's spelling with the
                             // language code reveals the mistake.
                             edit_json(f / "generation_config.json", [](json& g) { g["lang_to_id"]["<|en|>"] = 300; });
                         },
                         "generation_config.json: 'lang_to_id' gives <|en|> the id 300, which the tokenizer spells"},
        BrokenCheckpoint{"no_timestamps_id_of_another_vocabulary",
                         [](const fs::path& f) {
                             edit_json(f / "generation_config.json", [](json& g) { g["no_timestamps_token_id"] = 50363; });
                         },
                         "'no_timestamps_token_id' is 50363, but the tokenizer has <|notimestamps|> at 311"},
        BrokenCheckpoint{"suppressed_id_outside_the_vocabulary",
                         [](const fs::path& f) {
                             // The first id is valid and the second is not, so a check that looks
                             // only at the start of the list would miss it.
                             edit_json(f / "generation_config.json", [](json& g) { g["begin_suppress_tokens"] = {220, 99999}; });
                         },
                         "'begin_suppress_tokens' holds 99999, outside the vocabulary"},
        BrokenCheckpoint{"alignment_head_outside_the_decoder",
                         [](const fs::path& f) {
                             // The small model has one decoder layer, so layer 5 does not exist,
                             // while head 0 does.
                             edit_json(f / "generation_config.json", [](json& g) { g["alignment_heads"] = {{5, 0}}; });
                         },
                         "'alignment_heads' holds [5,0]"},
        BrokenCheckpoint{"pickle_only",
                         [](const fs::path& f) {
                             // The content is still safetensors; the refusal rests on the file's
                             // name.
                             fs::rename(f / ST, f / "pytorch_model.bin");
                         },
                         "pytorch_model.bin (a PyTorch pickle) is not read"},
        BrokenCheckpoint{"no_weights_at_all", [](const fs::path& f) { fs::remove(f / ST); },
                         "model.bin is missing (a CTranslate2 model), and so is model.safetensors"},
        BrokenCheckpoint{"index_leads_outside_the_folder",
                         [](const fs::path& f) {
                             // The intact model.safetensors stays beside the index, so this row
                             // and the next two also require that the index is consulted when both
                             // are present. In the JSON library's brace syntax a list of pairs
                             // that start with a string becomes an object, here one that maps a
                             // tensor name to a file name.
                             write_file(f / "model.safetensors.index.json",
                                        json{{"weight_map", {{FC1, "../model.safetensors"}}}}.dump());
                         },
                         "names the file \"../model.safetensors\", which is not a plain file name"},
        BrokenCheckpoint{"index_names_a_missing_shard",
                         [](const fs::path& f) {
                             write_file(f / "model.safetensors.index.json",
                                        json{{"weight_map", {{FC1, "model-00002-of-00002.safetensors"}}}}.dump());
                         },
                         "model-00002-of-00002.safetensors is listed in model.safetensors.index.json but missing"},
        BrokenCheckpoint{"index_puts_a_tensor_in_the_wrong_shard",
                         [](const fs::path& f) {
                             write_bytes(f / "other.safetensors", safetensors_bytes({}));
                             // The other file is valid but holds no tensors. The entry "x" is
                             // there to make model.safetensors one of the listed shards, so the
                             // message can say where the tensor really is.
                             write_file(f / "model.safetensors.index.json",
                                        json{{"weight_map", {{FC1, "other.safetensors"}, {"x", "model.safetensors"}}}}.dump());
                         },
                         "tensor 'model.encoder.layers.0.fc1.weight' is in model.safetensors, not in other.safetensors"},
        BrokenCheckpoint{"weight_not_finite",
                         [](const fs::path& f) {
                             auto b = read_bytes(f / ST);
                             std::uint64_t n;
                             std::memcpy(&n, b.data(), 8);
                             const json h = json::parse(b.begin() + 8, b.begin() + 8 + static_cast<std::ptrdiff_t>(n));
                             const std::uint64_t at = 8 + n + h[FC1]["data_offsets"][0].get<std::uint64_t>();
                             const float inf = INFINITY;
                             // The position is the first byte of the tensor, and 40 bytes further
                             // lies its value number 10, counted from 0. Header, shape and byte
                             // count remain correct, so only a look at the values themselves can
                             // find the infinity.
                             std::memcpy(b.data() + at + 40, &inf, 4);
                             write_bytes(f / ST, b);
                         },
                         "tensor 'model.encoder.layers.0.fc1.weight' holds a value that is not finite"}),
    [](const auto& info) { return info.param.name; });

// A damaged checkpoint leaves the folder as it was: nothing is written or
// removed while loading fails.
TEST(BrokenTransformersFolderFiles, AreLeftAsTheyWere) {
    TempDir t;
    write_random_transformers_model(t / "model", small_spec());
    // A width of 33 cannot be split between 2 heads and does not fit the stored weights either.
    // The test does not care which of the two is reported, only that loading fails.
    edit_json(t / "model" / "config.json", [](json& c) { c["d_model"] = 33; });
    // Maps from file name to content, so the order in which the directory is listed does not
    // matter, and a file that was added, removed or changed makes the two maps differ.
    std::map<std::string, std::string> before;
    for (const auto& e : fs::directory_iterator(t / "model")) before[e.path().filename().string()] = read_file(e.path());
    EXPECT_THROW(WhisperModel(t / "model", model_options("float32")), WhisperError);
    std::map<std::string, std::string> after;
    for (const auto& e : fs::directory_iterator(t / "model")) after[e.path().filename().string()] = read_file(e.path());
    EXPECT_EQ(before, after);
}

}  // namespace
