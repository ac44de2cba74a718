/*
 * Generates a complete model folder with random weights, plus the vocabulary and configuration
 * that go with them. A RandomModelSpec drives all of it: the token order built by vocabulary fixes
 * the ids in the configuration, and vocabulary_size has to agree with it because it sizes the
 * embedding matrix. All weights come from one generator seeded by the spec, so adding or
 * reordering tensors changes the values of those drawn later.
 */
#include "whisper/testing/random_model.h"

#include <cmath>
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

// Holds 100 codes, the number used for the modulo in vocabulary; the 99 languages of a preset stop
// before the last one.
const char* LANGUAGES[] = {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar",
                           "sv", "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu",
                           "ta", "no", "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy", "sk", "te", "fa",
                           "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu", "is", "hy", "ne", "mn",
                           "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so", "af", "oc",
                           "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn",
                           "mt", "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw",
                           "su", "yue"};

// Encodes one or two bytes, which covers code points below 0x800. 0xE9 becomes C3 A9; the largest
// value passed in here is 0x143.
void append_utf8(std::string& out, int cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::vector<std::string> vocabulary(const RandomModelSpec& s) {
    std::vector<std::string> v;
    // GPT-2's byte tokens: printable bytes first, then the others mapped to U+0100...
    std::vector<int> order;
    for (int b = 0x21; b <= 0x7E; ++b) order.push_back(b);
    for (int b = 0xA1; b <= 0xAC; ++b) order.push_back(b);
    for (int b = 0xAE; b <= 0xFF; ++b) order.push_back(b);
    // 188 bytes stand for themselves; the 68 left over follow in ascending order as U+0100
    // onwards. The space, 0x20, is number 32 among those, so it becomes U+0120 with id 188 + 32 =
    // 220.
    const std::size_t printable = order.size();
    for (int b = 0; b < 256; ++b)
        if (std::find(order.begin(), order.end(), b) == order.end()) order.push_back(b);
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::string t;
        append_utf8(t, i < printable ? order[i] : static_cast<int>(256 + (i - printable)));
        v.push_back(t);
    }
    // Filler names bring the text part up to text_tokens. The 256 byte tokens are there
    // regardless, so a smaller text_tokens adds nothing.
    for (int i = static_cast<int>(v.size()); i < s.text_tokens; ++i) v.push_back(fmt::format("tok{}", i));
    // This extra entry moves every later id up by one: with 50256 text tokens, end-of-text is
    // 50257 instead of 50256.
    if (s.multilingual) v.emplace_back("");
    v.emplace_back("<|endoftext|>");
    v.emplace_back("<|startoftranscript|>");
    for (int i = 0; i < s.languages; ++i) v.push_back(fmt::format("<|{}|>", LANGUAGES[i % 100]));
    for (const char* t : {"<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nocaptions|>",
                          "<|notimestamps|>"})
        v.emplace_back(t);
    // 1501 timestamps from 0.00 to 30.00 in steps of 0.02; both ends are included.
    for (int i = 0; i <= 1500; ++i) v.push_back(fmt::format("<|{:.2f}|>", i * 0.02));
    return v;
}

}  // namespace

// Sets the sizes that differ between presets and leaves the remaining fields at their defaults. An
// unknown name throws.
RandomModelSpec RandomModelSpec::preset(const std::string& name) {
    RandomModelSpec s;
    s.text_tokens = 50256;
    s.languages = 99;
    if (name == "tiny") s.d_model = 384, s.heads = 6, s.encoder_layers = s.decoder_layers = 4;
    else if (name == "base") s.d_model = 512, s.heads = 8, s.encoder_layers = s.decoder_layers = 6;
    else if (name == "small") s.d_model = 768, s.heads = 12, s.encoder_layers = s.decoder_layers = 12;
    else throw WhisperError(fmt::format("unknown model size preset \"{}\" (tiny, base, small)", name));
    return s;
}

// Counts what vocabulary builds, term by term: text, the multilingual extra, end and start tokens,
// languages, six task tokens and the timestamps. A multilingual preset gives 50256 + 1 + 2 + 99 +
// 6 + 1501 = 51865. Any token added there must be counted here.
int RandomModelSpec::vocabulary_size() const {
    return std::max(text_tokens, 256) + (multilingual ? 1 : 0) + 2 + languages + 6 + 1501;
}

ModelWriter random_model_variables(const RandomModelSpec& s) {
    std::mt19937 rng(s.seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const int d = s.d_model, ffn = 4 * d, V = s.vocabulary_size();
    ModelWriter w;
    // Draws a matrix with standard deviation 1 / sqrt(fan_in), about 0.051 for 384 inputs, so that
    // a product keeps roughly the variance of its input however wide the layer is. These tensors
    // use the storage type s.weights.
    auto weight = [&](const std::string& name, std::vector<std::int64_t> shape, float fan_in) {
        std::int64_t n = 1;
        for (auto x : shape) n *= x;
        std::vector<float> v(static_cast<std::size_t>(n));
        const float scale = 1.0f / std::sqrt(fan_in);
        for (auto& x : v) x = normal(rng) * scale;
        w.add(name, std::move(shape), v, s.weights);
    };
    // Biases, norms and position tables take an explicit mean and spread, and the separate storage
    // type s.others.
    auto other = [&](const std::string& name, std::vector<std::int64_t> shape, float mean, float spread) {
        std::int64_t n = 1;
        for (auto x : shape) n *= x;
        std::vector<float> v(static_cast<std::size_t>(n));
        for (auto& x : v) x = mean + spread * normal(rng);
        w.add(name, std::move(shape), v, s.others);
    };
    auto linear = [&](const std::string& scope, int out, int in) {
        weight(scope + "/weight", {out, in}, static_cast<float>(in));
        other(scope + "/bias", {out}, 0.0f, 0.02f);
    };
    // gamma lies around 1 and beta around 0, so a norm starts close to having no scale or shift of
    // its own.
    auto norm = [&](const std::string& scope) {
        other(scope + "/gamma", {d}, 1.0f, 0.05f);
        other(scope + "/beta", {d}, 0.0f, 0.05f);
    };
    w.add_scalar("encoder/num_heads", DType::INT16, s.heads);
    weight("encoder/conv1/weight", {d, s.n_mels, 3}, static_cast<float>(3 * s.n_mels));
    other("encoder/conv1/bias", {d}, 0.0f, 0.02f);
    weight("encoder/conv2/weight", {d, d, 3}, static_cast<float>(3 * d));
    other("encoder/conv2/bias", {d}, 0.0f, 0.02f);
    other("encoder/position_encodings/encodings", {1500, d}, 0.0f, 0.5f);
    for (int i = 0; i < s.encoder_layers; ++i) {
        const std::string p = fmt::format("encoder/layer_{}", i);
        norm(p + "/self_attention/layer_norm");
        // Self-attention makes queries, keys and values in one projection, hence 3 * d outputs.
        linear(p + "/self_attention/linear_0", 3 * d, d);
        linear(p + "/self_attention/linear_1", d, d);
        norm(p + "/ffn/layer_norm");
        linear(p + "/ffn/linear_0", ffn, d);
        linear(p + "/ffn/linear_1", d, ffn);
    }
    norm("encoder/layer_norm");

    w.add_scalar("decoder/num_heads", DType::INT16, s.heads);
    w.add_scalar("decoder/pre_norm", DType::INT8, 1);
    w.add_scalar("decoder/activation", DType::INT8, 3);
    w.add_scalar("decoder/alignment_layer", DType::INT16, -1);
    w.add_scalar("decoder/alignment_heads", DType::INT16, 1);
    for (const char* n : {"decoder/scale_embeddings", "decoder/alibi", "decoder/alibi_use_positive_positions",
                          "decoder/scale_alibi", "decoder/start_from_zero_embedding"})
        w.add_scalar(n, DType::INT8, 0);
    // One row per token id, so INT8 storage gives each token a scale of its own.
    weight("decoder/embeddings/weight", {V, d}, static_cast<float>(d));
    other("decoder/position_encodings/encodings", {s.n_text_ctx, d}, 0.0f, 0.1f);
    for (int i = 0; i < s.decoder_layers; ++i) {
        const std::string p = fmt::format("decoder/layer_{}", i);
        norm(p + "/self_attention/layer_norm");
        linear(p + "/self_attention/linear_0", 3 * d, d);
        linear(p + "/self_attention/linear_1", d, d);
        norm(p + "/attention/layer_norm");
        linear(p + "/attention/linear_0", d, d);
        // In cross-attention the queries have their own projection, linear_0; this one makes keys
        // and values together, hence 2 * d.
        linear(p + "/attention/linear_1", 2 * d, d);
        linear(p + "/attention/linear_2", d, d);
        norm(p + "/ffn/layer_norm");
        linear(p + "/ffn/linear_0", ffn, d);
        linear(p + "/ffn/linear_1", d, ffn);
    }
    norm("decoder/layer_norm");
    // The output projection shares the embedding matrix, which is stored only once.
    w.alias("decoder/projection/weight", "decoder/embeddings/weight");
    return w;
}

std::string random_vocabulary_json(const RandomModelSpec& spec) { return nlohmann::json(vocabulary(spec)).dump(2); }

std::string random_config_json(const RandomModelSpec& s) {
    const auto v = vocabulary(s);
    nlohmann::json c;
    // Looked up in the token list, so the id follows text_tokens and multilingual without a second
    // calculation.
    const int eot = static_cast<int>(std::find(v.begin(), v.end(), "<|endoftext|>") - v.begin());
    std::vector<int> langs;
    // The start token sits at eot + 1, so languages begin at eot + 2: 50259 when eot is 50257.
    for (int i = 0; i < s.languages; ++i) langs.push_back(eot + 2 + i);
    c["lang_ids"] = langs;
    c["suppress_ids"] = std::vector<int>{};
    // 220 is the id of the space byte in the order built by vocabulary, so neither a blank nor the
    // end can come first.
    c["suppress_ids_begin"] = std::vector<int>{220, eot};
    c["alignment_heads"] = nlohmann::json::array({nlohmann::json::array({0, 0})});
    return c.dump(2) + "\n";
}

// Creates the folder if needed and replaces files of the same names. The same spec must go to
// every generator, or the ids in the JSON files would no longer fit the embedding rows.
void write_random_model(const std::filesystem::path& folder, const RandomModelSpec& spec) {
    std::filesystem::create_directories(folder);
    random_model_variables(spec).write(folder / "model.bin");
    std::ofstream(folder / "vocabulary.json") << random_vocabulary_json(spec);
    std::ofstream(folder / "config.json") << random_config_json(spec);
    // A hop of 160 samples at 16000 Hz is 10 ms, so a 30 s chunk has 3000 frames, twice the 1500
    // encoder positions written above.
    nlohmann::json p{{"feature_size", spec.n_mels}, {"sampling_rate", 16000}, {"hop_length", 160},
                     {"chunk_length", 30},         {"n_fft", 400}};
    std::ofstream(folder / "preprocessor_config.json") << p.dump(2);
}

}  // namespace tellwise::whisper
