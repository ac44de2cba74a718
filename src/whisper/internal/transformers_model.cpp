/*
 * Turns a transformers checkpoint folder into the weights, decoding settings and vocabulary the
 * runtime reads. The model dimensions come first from config.json, since they bound or shape what
 * follows: the mel count, the vocabulary size, the alignment heads and each expected tensor shape.
 * The token table is built next and its special tokens resolved, because the generation settings
 * are checked against them. Last, the tensors of the safetensors files are indexed by name and
 * mapped to runtime names as pieces, each a file number, an offset and a length. Problems found on
 * the way are thrown through fail(), which names the file.
 */
#include "whisper/internal/transformers_model.h"

#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "whisper/internal/json_source.h"
#include "whisper/internal/safetensors_file.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

using nlohmann::json;

// Beyond any published Whisper model by a wide margin (as model_weights.cpp).
constexpr long long MAX_WIDTH = 16384;
constexpr long long MAX_LAYERS = 256;
constexpr long long MAX_POSITIONS = 1 << 16;
// 4194304. Token ids are checked to be below this before they are narrowed, so they fit an int.
constexpr long long MAX_VOCABULARY = 1 << 22;
constexpr long long MAX_MELS = 512;
// The encoder takes 30 s windows of 3000 frames, halved by its second convolution.
constexpr long long AUDIO_POSITIONS = 1500;

// Being noreturn, it lets callers go straight on to use a pointer or value they have just checked,
// with no else branch.
[[noreturn]] void fail(const std::string& file, const std::string& msg) {
    throw WhisperError(fmt::format("{}: {}", file, msg));
}

// A value for a message: scalars as JSON, containers by their kind (a
// deeply nested one would take the printer's recursion down with it).
std::string shown(const json& v) {
    // A pair of scalars such as [3,7] is printed in full, so a bad alignment head can be read in
    // its message. Both elements are primitive, so the recursion goes one level deep and stops.
    if (v.is_array() && v.size() == 2 && v[0].is_primitive() && v[1].is_primitive())
        return "[" + shown(v[0]) + "," + shown(v[1]) + "]";
    if (v.is_array()) return "a list";
    if (v.is_object()) return "an object";
    std::string s = v.dump();
    // 77 characters and three dots make 80, the longest scalar text a message takes.
    return s.size() > 80 ? s.substr(0, 77) + "..." : s;
}

// With other JSON kinds refused here, callers can look keys up directly without running into the
// library's own type errors.
json parse_object(const ByteSource& source) {
    json j = parse_json(source);
    if (!j.is_object()) fail(source.name(), "expected a JSON object");
    return j;
}

// An integer key in [lo, hi]; `fallback` when absent (or null) unless it is
// required (fallback < lo).
long long int_key(const json& j, const char* key, const std::string& file, long long lo, long long hi,
                  long long fallback) {
    // Null counts as absent. The fallback also says whether the key is required: with lo 1, a
    // fallback of 0 means it must be there, while 80 would be returned as it is. The fallback is
    // not checked against hi, so callers must pass one that fits.
    if (!j.contains(key) || j.at(key).is_null()) {
        if (fallback < lo) fail(file, fmt::format("'{}' is missing", key));
        return fallback;
    }
    const auto& v = j.at(key);
    // The type is tested first, since get on a string would throw the library's exception instead
    // of a WhisperError. An unsigned number too large for long long turns negative in the
    // conversion and so falls below lo.
    if (!v.is_number_integer() || v.get<long long>() < lo || v.get<long long>() > hi)
        fail(file, fmt::format("'{}' is {}, expected a whole number from {} to {}", key, shown(v), lo, hi));
    return v.get<long long>();
}

// The key must be present, as at() throws otherwise; callers test for that and for null first. An
// empty list is valid and gives an empty vector.
std::vector<int> id_list(const json& j, const char* key, const std::string& file) {
    const auto& v = j.at(key);
    if (!v.is_array()) fail(file, fmt::format("'{}' is not a list", key));
    std::vector<int> out;
    for (const auto& e : v) {
        // This bound is only the general ceiling; whether an id exists in the model's own
        // vocabulary is checked later by in_vocab.
        if (!e.is_number_integer() || e.get<long long>() < 0 || e.get<long long>() >= MAX_VOCABULARY)
            fail(file, fmt::format("'{}' holds {}, which is not a token id", key, shown(e)));
        out.push_back(e.get<int>());
    }
    return out;
}

// The sizes have no initial value, so a Dims is only usable once read_dims has filled it. They are
// long long so that products such as 4 * d_model are formed without overflow before they are
// checked or used.
struct Dims {
    long long d_model, encoder_layers, decoder_layers, encoder_heads, decoder_heads, n_mels;
    long long encoder_ffn, decoder_ffn, audio_positions, text_positions, vocab_size;
    bool scale_embedding = false;
    bool tie_embeddings = true;
};

// Every size returned here has passed its range check, which later code relies on when it divides
// by, multiplies or narrows them. Keys are tested with contains() before they are indexed, because
// operator[] on a const json must not be given an absent key.
Dims read_dims(const json& c, const std::string& file) {
    if (c.contains("model_type") && c["model_type"] != "whisper")
        fail(file, fmt::format("model_type is {}, not \"whisper\"", shown(c["model_type"])));
    if (c.contains("activation_function") && c["activation_function"] != "gelu")
        fail(file, fmt::format("activation_function is {}; this runtime runs \"gelu\" only", shown(c["activation_function"])));
    Dims d;
    d.d_model = int_key(c, "d_model", file, 1, MAX_WIDTH, 0);
    d.encoder_layers = int_key(c, "encoder_layers", file, 1, MAX_LAYERS, 0);
    d.decoder_layers = int_key(c, "decoder_layers", file, 1, MAX_LAYERS, 0);
    d.encoder_heads = int_key(c, "encoder_attention_heads", file, 1, MAX_WIDTH, 0);
    d.decoder_heads = int_key(c, "decoder_attention_heads", file, 1, MAX_WIDTH, 0);
    // Each head gets an equal slice of d_model: 384 with 6 heads gives 64 each, while 7 heads
    // leave a remainder of 6 and are refused. int_key has already kept the head counts at 1 or
    // more, so the modulo cannot divide by zero.
    for (auto [key, h] : {std::pair{"encoder_attention_heads", d.encoder_heads}, std::pair{"decoder_attention_heads", d.decoder_heads}})
        if (d.d_model % h != 0) fail(file, fmt::format("'{}' {} does not divide d_model {}", key, h, d.d_model));
    d.n_mels = int_key(c, "num_mel_bins", file, 1, MAX_MELS, 80);
    // An absent feed-forward size is four times the width, so d_model 384 gives 1536. Even at
    // MAX_WIDTH this is 65536, within the upper bound of 131072.
    d.encoder_ffn = int_key(c, "encoder_ffn_dim", file, 1, 8 * MAX_WIDTH, 4 * d.d_model);
    d.decoder_ffn = int_key(c, "decoder_ffn_dim", file, 1, 8 * MAX_WIDTH, 4 * d.d_model);
    d.audio_positions = int_key(c, "max_source_positions", file, 1, MAX_POSITIONS, AUDIO_POSITIONS);
    // int_key accepts a wider range than the encoder does, so a value such as 750 reaches this
    // check and gets the message that explains the limit.
    if (d.audio_positions != AUDIO_POSITIONS)
        fail(file, fmt::format("max_source_positions is {}; this runtime's encoder takes 30 s windows ({} positions)",
                               d.audio_positions, AUDIO_POSITIONS));
    d.text_positions = int_key(c, "max_target_positions", file, 8, MAX_POSITIONS, 448);
    d.vocab_size = int_key(c, "vocab_size", file, 8, MAX_VOCABULARY, 0);
    // As in int_key, null counts as absent. A number such as 1 is refused rather than taken as
    // true.
    auto flag = [&](const char* key, bool fallback) {
        if (!c.contains(key) || c[key].is_null()) return fallback;
        if (!c[key].is_boolean()) fail(file, fmt::format("'{}' is not true or false", key));
        return c[key].get<bool>();
    };
    d.scale_embedding = flag("scale_embedding", false);
    d.tie_embeddings = flag("tie_word_embeddings", true);
    return d;
}

// Every tensor of every safetensors file, by name.
class StoredTensors {
public:
    // Opens the files in the given order and indexes their tensors. The position in that order
    // becomes Place::file and later the file number of a ModelFile piece, so ModelFile must be
    // given the same list in the same order.
    explicit StoredTensors(const std::vector<ByteSource>& files) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Held by pointer so that the file objects stay where they are when files_ grows; the
            // tensor addresses kept in where_ would dangle if they moved.
            files_.push_back(std::make_unique<SafetensorsFile>(files[i]));
            for (const auto& [name, t] : files_.back()->tensors()) {
                // emplace leaves an existing entry alone, so for a duplicate name the iterator
                // leads to the earlier file and the message can name both.
                auto [it, fresh] = where_.emplace(name, Place{static_cast<int>(i), &t});
                if (!fresh)
                    fail(files[i].name(), fmt::format("tensor '{}' is stored in {} too",
                                                      name, files_[static_cast<std::size_t>(it->second.file)]->file_name()));
            }
        }
    }

    struct Place {
        int file;
        const SafetensorsFile::Tensor* tensor;
    };
    // Returns null for an unknown name. The result points into this object and must not be used
    // after it is gone.
    const Place* find(const std::string& name) const {
        auto it = where_.find(name);
        return it == where_.end() ? nullptr : &it->second;
    }
    const std::string& file_name(int file) const { return files_[static_cast<std::size_t>(file)]->file_name(); }

private:
    std::vector<std::unique_ptr<SafetensorsFile>> files_;
    std::map<std::string, Place> where_;
};

// Builds a throwaway StoredTensor just for its shape formatting; the name and dtype in it are
// fillers.
std::string shape_text(const std::vector<std::int64_t>& shape) { return StoredTensor{"", DType::FLOAT32, shape, {}}.shape_text(); }

// Indexes the checkpoint's tensors under the CTranslate2 names.
class WeightMap {
public:
    // Keeps references to the stored tensors and the output, so both must outlive the map. The
    // prefix goes in front of each checkpoint name looked up, and the file name serves the
    // messages about missing tensors.
    WeightMap(const StoredTensors& stored, ModelFile& out, std::string prefix, std::string file)
        : stored_(stored), out_(out), prefix_(std::move(prefix)), file_(std::move(file)) {}

    // `parts` laid end to end along the first dimension, each of `shape`;
    // an empty name stands for zeros (the key projection's bias).
    void fused(const std::string& name, const std::vector<std::string>& parts, const std::vector<std::int64_t>& shape) {
        // Works in two passes. The first checks the named parts and picks the first of them as the
        // model for dtype and byte size; the second lays out the pieces. One pass would not do,
        // because a zeros part can come first, as in the cross-attention bias {"", v}, before its
        // size is known.
        ModelFile::Entry e;
        std::string first;
        const SafetensorsFile::Tensor* model = nullptr;
        for (const auto& part : parts) {
            if (part.empty()) continue;
            const std::string full = prefix_ + part;
            const auto* p = stored_.find(full);
            if (!p) fail(file_, fmt::format("tensor '{}' is missing", full));
            const auto& t = *p->tensor;
            const std::string where = stored_.file_name(p->file);
            if (!t.supported || (t.dtype != DType::FLOAT32 && t.dtype != DType::FLOAT16 && t.dtype != DType::BFLOAT16))
                fail(where, fmt::format("tensor '{}' is {}; weights must be F32, F16 or BF16", full, t.dtype_name));
            if (t.shape != shape)
                fail(where, fmt::format("tensor '{}' has shape {}, expected {}", full, shape_text(t.shape), shape_text(shape)));
            // The entry has one dtype for all its bytes, so parts of different dtypes cannot be
            // joined without converting them.
            if (model && t.dtype != model->dtype)
                fail(where, fmt::format("tensor '{}' is {} but '{}' is {}", full, t.dtype_name, first, model->dtype_name));
            if (!model) model = &t, first = full;
        }
        // Reached when no part has a name, which leaves nothing to take a dtype or size from.
        if (!model) fail(file_, fmt::format("no tensor for '{}'", name));
        e.dtype = model->dtype;
        e.shape = shape;
        // Tensors are stored row by row, so joining along the first dimension is plain
        // concatenation of their bytes. Three {384, 384} parts become {1152, 384}.
        if (parts.size() > 1) e.shape[0] *= static_cast<std::int64_t>(parts.size());
        for (const auto& part : parts) {
            if (part.empty()) {
                // Zero bytes read as 0.0 in FLOAT32, FLOAT16 and BFLOAT16 alike, so the filler
                // needs a length but no dtype. For a bias of 384 FLOAT32 values beside it, that is
                // 1536 bytes.
                e.pieces.push_back({ModelFile::Piece::ZEROS, 0, model->num_bytes});
            } else {
                // Not null, because the first pass has already found every named part.
                const auto* p = stored_.find(prefix_ + part);
                e.pieces.push_back({p->file, p->tensor->offset, p->tensor->num_bytes});
            }
        }
        // The parts share one shape and dtype, so they are equally long: the q, zero and v biases
        // of 1536 bytes each make 4608.
        e.num_bytes = model->num_bytes * parts.size();
        e.origin = parts.size() == 1 ? fmt::format("tensor '{}'", first)
                                     : fmt::format("tensor '{}' (and the {} beside it)", first, parts.size() - 1);
        out_.add(name, std::move(e));
    }

    void plain(const std::string& name, const std::string& part, const std::vector<std::int64_t>& shape) {
        fused(name, {part}, shape);
    }
    bool has(const std::string& part) const { return stored_.find(prefix_ + part) != nullptr; }

    // The scale (weight) is named gamma and the offset (bias) beta on the runtime's side; both
    // hold one value for each of the d features.
    void layer_norm(const std::string& name, const std::string& part, std::int64_t d) {
        plain(name + "/gamma", part + ".weight", {d});
        plain(name + "/beta", part + ".bias", {d});
    }
    // Note the order: the output size comes before the input size, as the weight is stored with
    // one row per output.
    void linear(const std::string& name, const std::string& part, std::int64_t out, std::int64_t in) {
        plain(name + "/weight", part + ".weight", {out, in});
        plain(name + "/bias", part + ".bias", {out});
    }

private:
    const StoredTensors& stored_;
    ModelFile& out_;
    std::string prefix_;
    std::string file_;
};

// The expected shapes all come from config.json, and fused() compares them with what is stored. A
// config that belongs to another size of model therefore fails here on the first tensor that
// differs.
void map_weights(const StoredTensors& stored, ModelFile& out, const Dims& d, const std::string& file) {
    // Checkpoints saved from WhisperForConditionalGeneration carry "model.",
    // those of the bare WhisperModel do not.
    const std::string prefix = stored.find("model.encoder.conv1.weight") ? "model." : "";
    WeightMap w(stored, out, prefix, file);
    const std::int64_t D = d.d_model;
    // Convolution weights are laid out as output channels, input channels, kernel width; the first
    // one takes the mel bins in and gives D channels out.
    w.plain("encoder/conv1/weight", "encoder.conv1.weight", {D, d.n_mels, 3});
    w.plain("encoder/conv1/bias", "encoder.conv1.bias", {D});
    w.plain("encoder/conv2/weight", "encoder.conv2.weight", {D, D, 3});
    w.plain("encoder/conv2/bias", "encoder.conv2.bias", {D});
    w.plain("encoder/position_encodings/encodings", "encoder.embed_positions.weight", {d.audio_positions, D});
    for (long long i = 0; i < d.encoder_layers; ++i) {
        // s is the layer's name on the runtime's side, h its name in the checkpoint; h ends in a
        // dot, s does not.
        const std::string s = fmt::format("encoder/layer_{}", i), h = fmt::format("encoder.layers.{}.", i);
        w.layer_norm(s + "/self_attention/layer_norm", h + "self_attn_layer_norm", D);
        // The order q, k, v is part of the layout: the shapes are identical, so no check would
        // notice two of them swapped. With D 384 the result is {1152, 384}.
        w.fused(s + "/self_attention/linear_0/weight",
                {h + "self_attn.q_proj.weight", h + "self_attn.k_proj.weight", h + "self_attn.v_proj.weight"}, {D, D});
        // The key projection has no bias in the checkpoint, so zeros hold its place; without them
        // the v bias would sit where the k bias belongs.
        w.fused(s + "/self_attention/linear_0/bias", {h + "self_attn.q_proj.bias", "", h + "self_attn.v_proj.bias"}, {D});
        w.linear(s + "/self_attention/linear_1", h + "self_attn.out_proj", D, D);
        // Despite its name, final_layer_norm belongs to the feed-forward block of this layer. The
        // norm after the last layer is encoder.layer_norm, mapped below the loop.
        w.layer_norm(s + "/ffn/layer_norm", h + "final_layer_norm", D);
        w.linear(s + "/ffn/linear_0", h + "fc1", d.encoder_ffn, D);
        w.linear(s + "/ffn/linear_1", h + "fc2", D, d.encoder_ffn);
    }
    w.layer_norm("encoder/layer_norm", "encoder.layer_norm", D);

    w.plain("decoder/embeddings/weight", "decoder.embed_tokens.weight", {d.vocab_size, D});
    w.plain("decoder/position_encodings/encodings", "decoder.embed_positions.weight", {d.text_positions, D});
    for (long long i = 0; i < d.decoder_layers; ++i) {
        const std::string s = fmt::format("decoder/layer_{}", i), h = fmt::format("decoder.layers.{}.", i);
        w.layer_norm(s + "/self_attention/layer_norm", h + "self_attn_layer_norm", D);
        w.fused(s + "/self_attention/linear_0/weight",
                {h + "self_attn.q_proj.weight", h + "self_attn.k_proj.weight", h + "self_attn.v_proj.weight"}, {D, D});
        w.fused(s + "/self_attention/linear_0/bias", {h + "self_attn.q_proj.bias", "", h + "self_attn.v_proj.bias"}, {D});
        w.linear(s + "/self_attention/linear_1", h + "self_attn.out_proj", D, D);
        w.layer_norm(s + "/attention/layer_norm", h + "encoder_attn_layer_norm", D);
        // In cross-attention the query comes from the decoder and the keys and values from the
        // encoder output, so q stays a projection of its own and only k and v are joined, giving
        // {2 * D, D}.
        w.linear(s + "/attention/linear_0", h + "encoder_attn.q_proj", D, D);
        w.fused(s + "/attention/linear_1/weight", {h + "encoder_attn.k_proj.weight", h + "encoder_attn.v_proj.weight"}, {D, D});
        w.fused(s + "/attention/linear_1/bias", {"", h + "encoder_attn.v_proj.bias"}, {D});
        w.linear(s + "/attention/linear_2", h + "encoder_attn.out_proj", D, D);
        w.layer_norm(s + "/ffn/layer_norm", h + "final_layer_norm", D);
        w.linear(s + "/ffn/linear_0", h + "fc1", d.decoder_ffn, D);
        w.linear(s + "/ffn/linear_1", h + "fc2", D, d.decoder_ffn);
    }
    w.layer_norm("decoder/layer_norm", "decoder.layer_norm", D);
    // transformers ties the output projection to the embeddings unless the
    // config says otherwise; a tied one is usually not even stored.
    if (!d.tie_embeddings) {
        // Checked here first so that the message names the setting that makes the tensor
        // necessary.
        if (!stored.find("proj_out.weight")) fail(file, "tie_word_embeddings is false but tensor 'proj_out.weight' is missing");
        // The output projection sits beside "model." rather than under it, so it needs a map with
        // an empty prefix.
        WeightMap top(stored, out, "", file);
        top.plain("decoder/projection/weight", "proj_out.weight", {d.vocab_size, D});
    } else {
        out.add_alias("decoder/projection/weight", "decoder/embeddings/weight");
    }
    // read_dims keeps the head counts at or below 16384, which fits an INT16.
    out.add_scalar("encoder/num_heads", DType::INT16, d.encoder_heads, "config.json 'encoder_attention_heads'");
    out.add_scalar("decoder/num_heads", DType::INT16, d.decoder_heads, "config.json 'decoder_attention_heads'");
    out.add_scalar("decoder/scale_embeddings", DType::INT8, d.scale_embedding ? 1 : 0, "config.json 'scale_embedding'");
}

// Repeating an id with the same token is fine, so an added token may also be listed in the main
// vocabulary. The same id with another token is an error, since one of the two would be lost.
void put_token(const std::string& token, const json& id, const std::string& file, std::map<long long, std::string>& ids) {
    if (!id.is_number_integer() || id.get<long long>() < 0 || id.get<long long>() >= MAX_VOCABULARY)
        fail(file, fmt::format("the id of token {} is {}, not a token id", shown(json(token)), shown(id)));
    auto [it, fresh] = ids.emplace(id.get<long long>(), token);
    if (!fresh && it->second != token)
        fail(file, fmt::format("id {} is given to both {} and {}", it->first, shown(json(it->second)), shown(json(token))));
}

// token -> id pairs of a JSON object into the id table.
void put_tokens(const json& j, const std::string& file, const char* what, std::map<long long, std::string>& ids) {
    if (!j.is_object()) fail(file, fmt::format("{} is not a JSON object of token ids", what));
    for (const auto& [token, id] : j.items()) put_token(token, id, file, ids);
}

// Returns exactly vocab_size tokens, indexed by id. `file` is an output: it is set before each
// source is parsed, so that messages name the right one, and the caller goes on using it.
// tokenizer.json wins over vocab.json when both are there.
std::vector<std::string> read_tokens(const ModelSources& src, long long vocab_size, std::string& file) {
    std::map<long long, std::string> ids;
    if (src.tokenizer_json) {
        file = src.tokenizer_json->name();
        const json j = parse_object(*src.tokenizer_json);
        if (!j.contains("model") || !j["model"].is_object() || !j["model"].contains("vocab"))
            fail(file, "'model.vocab' is missing");
        if (j["model"].contains("type") && j["model"]["type"] != "BPE")
            fail(file, fmt::format("the tokenizer model is {}, not the byte-level \"BPE\" Whisper uses", shown(j["model"]["type"])));
        put_tokens(j["model"]["vocab"], file, "'model.vocab'", ids);
        // Added tokens go into the same map as the vocabulary, so conflicts between the two are
        // caught and the gap check below sees them together.
        if (j.contains("added_tokens")) {
            if (!j["added_tokens"].is_array()) fail(file, "'added_tokens' is not a list");
            for (const auto& t : j["added_tokens"]) {
                if (!t.is_object() || !t.contains("content") || !t["content"].is_string() || !t.contains("id"))
                    fail(file, fmt::format("'added_tokens' holds {}, not a token with its id", shown(t)));
                put_token(t["content"].get<std::string>(), t["id"], file, ids);
            }
        }
    } else if (src.vocab_json) {
        file = src.vocab_json->name();
        put_tokens(parse_json(*src.vocab_json), file, "the vocabulary", ids);
        if (src.added_tokens_json) {
            file = src.added_tokens_json->name();
            put_tokens(parse_json(*src.added_tokens_json), file, "the added tokens", ids);
            // From here on a problem may lie in either file, so messages name both.
            file = src.vocab_json->name() + " + " + src.added_tokens_json->name();
        }
    } else {
        fail(src.folder, "the tokenizer is missing (tokenizer.json, or vocab.json with added_tokens.json)");
    }
    // Must come before the next check, as rbegin() of an empty map may not be dereferenced.
    if (ids.empty()) fail(file, "holds no tokens");
    // The map is ordered by id, so its last key is the largest.
    if (ids.rbegin()->first >= vocab_size)
        fail(file, fmt::format("holds token ids up to {}, but config.json's vocab_size is {}", ids.rbegin()->first, vocab_size));
    std::vector<std::string> tokens;
    tokens.reserve(static_cast<std::size_t>(vocab_size));
    for (const auto& [id, token] : ids) {
        // Ids arrive in ascending order, so the number of tokens so far is the next id due. With
        // ids 0, 1, 3 the loop stops at 3 and reports 2 as missing.
        if (id != static_cast<long long>(tokens.size()))
            fail(file, fmt::format("no token has id {} (the ids must run from 0 without gaps)", tokens.size()));
        tokens.push_back(token);
    }
    // Older checkpoints leave the timestamps out of the tokenizer; they
    // fill the rest of the vocabulary, as the reference converter adds them.
    for (long long i = 0; static_cast<long long>(tokens.size()) < vocab_size; ++i)
        tokens.push_back(fmt::format("<|{:.2f}|>", static_cast<double>(i) * 0.02));
    return tokens;
}

// The decoding settings a converted CTranslate2 folder would carry.
void read_generation_config(const ModelSources& src, const json& model_config, const Dims& d,
                            const Vocabulary& vocab, ModelConfig& out) {
    // The vocabulary must have its special tokens resolved by now. Without a generation config
    // only the two suppress lists are read, from config.json; language ids stay unset and the
    // alignment heads take their default.
    const bool has_gen = src.generation_config.has_value();
    const json g = has_gen ? parse_object(*src.generation_config) : model_config;
    const std::string file = has_gen ? src.generation_config->name() : "config.json";
    const auto& sp = vocab.special();
    const int V = static_cast<int>(vocab.size());
    // id_list has already refused negative ids, so only the upper end needs a test here.
    auto in_vocab = [&](const char* key, const std::vector<int>& ids) {
        for (int id : ids)
            if (id >= V) fail(file, fmt::format("'{}' holds {}, outside the vocabulary of {} tokens", key, id, V));
        return ids;
    };
    if (g.contains("suppress_tokens") && !g["suppress_tokens"].is_null())
        out.suppress_ids = in_vocab("suppress_tokens", id_list(g, "suppress_tokens", file));
    if (g.contains("begin_suppress_tokens") && !g["begin_suppress_tokens"].is_null()) {
        out.suppress_ids_begin = in_vocab("begin_suppress_tokens", id_list(g, "begin_suppress_tokens", file));
        // Tells an empty list, which is a setting, from an absent one, which is not.
        out.has_suppress_ids_begin = true;
    }
    if (has_gen && g.contains("lang_to_id") && !g["lang_to_id"].is_null()) {
        if (!g["lang_to_id"].is_object()) fail(file, "'lang_to_id' is not a JSON object");
        for (const auto& [token, id] : g["lang_to_id"].items()) {
            // The range check has to come first: token() throws the standard library's
            // out_of_range for an id beyond the table.
            if (!id.is_number_integer() || id.get<long long>() < 0 || id.get<long long>() >= V)
                fail(file, fmt::format("'lang_to_id' gives {} the id {}, outside the vocabulary", token, shown(id)));
            if (vocab.token(id.get<int>()) != token)
                fail(file, fmt::format("'lang_to_id' gives {} the id {}, which the tokenizer spells {}", token,
                                       id.get<int>(), shown(json(vocab.token(id.get<int>())))));
            out.lang_ids.push_back(id.get<int>());
        }
        // The JSON object is walked in order of its keys, the token texts, so the ids have to be
        // put in order afterwards.
        std::sort(out.lang_ids.begin(), out.lang_ids.end());
    }
    // The ids the tokenizer gives these tokens are the ones decoding uses;
    // settings that say otherwise belong to another vocabulary.
    auto same_id = [&](const json& j, const char* key, int expected, const char* token) {
        if (!j.contains(key) || j[key].is_null()) return;
        if (!j[key].is_number_integer() || j[key].get<long long>() != expected)
            fail(file, fmt::format("'{}' is {}, but the tokenizer has {} at {}", key, shown(j[key]), token, expected));
    };
    if (has_gen) {
        same_id(g, "no_timestamps_token_id", sp.no_timestamps, "<|notimestamps|>");
        same_id(g, "decoder_start_token_id", sp.sot, "<|startoftranscript|>");
        if (g.contains("task_to_id") && !g["task_to_id"].is_null()) {
            if (!g["task_to_id"].is_object()) fail(file, "'task_to_id' is not a JSON object");
            same_id(g["task_to_id"], "transcribe", sp.transcribe, "<|transcribe|>");
            same_id(g["task_to_id"], "translate", sp.translate, "<|translate|>");
        }
        if (g.contains("is_multilingual") && !g["is_multilingual"].is_null() && !g["is_multilingual"].is_boolean())
            fail(file, "'is_multilingual' is not true or false");
    }
    // Only an absent or null setting gets the default; an empty list stays empty. For 4 layers of
    // 6 heads the default is all heads of layers 2 and 3, 12 pairs.
    if (has_gen && g.contains("alignment_heads") && !g["alignment_heads"].is_null()) {
        if (!g["alignment_heads"].is_array()) fail(file, "'alignment_heads' is not a list");
        for (const auto& h : g["alignment_heads"]) {
            // The size is tested before the elements are indexed. Layers and heads count from 0,
            // so with 4 layers of 6 heads [3,5] passes and [4,0] does not.
            if (!h.is_array() || h.size() != 2 || !h[0].is_number_integer() || !h[1].is_number_integer() ||
                h[0].get<long long>() < 0 || h[0].get<long long>() >= d.decoder_layers || h[1].get<long long>() < 0 ||
                h[1].get<long long>() >= d.decoder_heads)
                fail(file, fmt::format("'alignment_heads' holds {}, not a [layer, head] of the {} x {} decoder heads",
                                       shown(h), d.decoder_layers, d.decoder_heads));
            out.alignment_heads.emplace_back(h[0].get<int>(), h[1].get<int>());
        }
    } else {
        // As the reference converter: every head of the last half of the layers.
        for (long long l = d.decoder_layers / 2; l < d.decoder_layers; ++l)
            for (long long h = 0; h < d.decoder_heads; ++h) out.alignment_heads.emplace_back(int(l), int(h));
    }
}

}  // namespace

TransformersModel read_transformers_model(const ModelSources& src) {
    if (!src.config) fail(src.folder, "config.json is missing (a transformers checkpoint needs it)");
    if (src.safetensors.empty()) fail(src.folder, "model.safetensors is missing");
    const json c = parse_object(*src.config);
    const Dims d = read_dims(c, src.config->name());

    ModelConfig config;
    if (src.preprocessor_config) {
        config.read_preprocessor_config(*src.preprocessor_config);
        // The feature extractor must produce as many mel bins as the first convolution takes in,
        // and that count comes from config.json.
        if (config.feature_size != d.n_mels)
            fail(src.preprocessor_config->name(),
                 fmt::format("feature_size {} disagrees with config.json's num_mel_bins {}", config.feature_size, d.n_mels));
    } else {
        config.feature_size = static_cast<int>(d.n_mels);
    }

    std::string vocabulary_file;
    // The order of these three steps matters: read_tokens fills vocabulary_file, which resolving
    // needs for its messages, and the generation settings are compared with the resolved ids.
    Vocabulary vocabulary = Vocabulary::from_tokens(read_tokens(src, d.vocab_size, vocabulary_file));
    vocabulary.resolve_special_tokens(vocabulary_file);
    read_generation_config(src, c, d, vocabulary, config);

    // Messages about the weights as a whole name the index of a sharded checkpoint, or else the
    // first weights file.
    const std::string name = src.safetensors_index ? src.safetensors_index->name() : src.safetensors.front().name();
    StoredTensors stored(src.safetensors);
    if (src.safetensors_index) {
        // Each tensor must be where the index says it is.
        safetensors_shard_names(*src.safetensors_index);  // checks the index's form
        // The lookups below take weight_map and its string values for granted, so the form check
        // has to run first.
        const json index = parse_json(*src.safetensors_index);
        for (const auto& [tensor, shard] : index["weight_map"].items()) {
            const auto* p = stored.find(tensor);
            if (!p) fail(name, fmt::format("tensor '{}' is not in {}", tensor, shard.get<std::string>()));
            if (stored.file_name(p->file) != shard.get<std::string>())
                fail(name, fmt::format("tensor '{}' is in {}, not in {}", tensor, stored.file_name(p->file),
                                       shard.get<std::string>()));
        }
    }
    // Takes the same list as StoredTensors, so the file numbers in the pieces mean the same files
    // in both. `stored` can go at the end of this function because entries hold numbers and
    // offsets, not pointers to it.
    ModelFile weights(name, src.safetensors);
    map_weights(stored, weights, d, name);
    return {std::move(weights), std::move(config), std::move(vocabulary), vocabulary_file};
}

}  // namespace tellwise::whisper
