/*
 * Turns the random variables of a CTranslate2-style model into the files of a transformers
 * checkpoint, held in memory by name. random_transformers_files() takes the fused variables apart
 * into named tensors and, in the same pass, records the same values in a twin ModelWriter, so both
 * formats can be loaded and compared. The tensors then go through safetensors_bytes(), in one file
 * or several, and the tokenizer and configs are derived from the same spec and vocabulary so that
 * ids and sizes agree. write_random_transformers_model() only puts the result on disk.
 */
#include "whisper/testing/transformers_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "whisper/whisper_error.h"

namespace tellwise::whisper {

// Lays out an 8-byte header length, the JSON header and then the tensor data without gaps. Both
// loops walk the same sorted map, which is what makes the offsets computed in the first match the
// positions written in the second.
std::vector<std::uint8_t> safetensors_bytes(const std::map<std::string, SafetensorsTensor>& tensors) {
    nlohmann::json header = nlohmann::json::object();
    header["__metadata__"] = {{"format", "pt"}};
    std::uint64_t at = 0;
    for (const auto& [name, t] : tensors) {
        // Offsets count from the start of the data section, not of the file, so they do not depend
        // on the header's length. Tensors of 16 and 8 bytes get [0, 16] and [16, 24]; an empty one
        // gets two equal offsets.
        header[name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {at, at + t.data.size()}}};
        at += t.data.size();
    }
    std::string text = header.dump();
    // A 61-byte header gets 3 spaces; the outer modulo keeps one that is already a multiple of 8
    // from gaining 8 more. JSON ignores trailing spaces, and the stored length includes them.
    text.append((8 - text.size() % 8) % 8, ' ');  // the format pads the header to 8 bytes
    const std::uint64_t n = text.size();
    std::vector<std::uint8_t> out(8 + n + at);
    std::memcpy(out.data(), &n, 8);
    std::memcpy(out.data() + 8, text.data(), n);
    std::size_t pos = 8 + n;
    for (const auto& [name, t] : tensors) {
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!t.data.empty()) std::memcpy(out.data() + pos, t.data.data(), t.data.size());
        pos += t.data.size();
    }
    return out;
}

// The lambdas below share two outputs: `tensors` collects the checkpoint under its own names,
// `out.same_weights` the twin under the CTranslate2 names. Every weight has to reach both with the
// same values, or a comparison of the two models would fail for reasons unrelated to the loader.
TransformersFiles random_transformers_files(const RandomModelSpec& spec, const TransformersLayout& layout) {
    const ModelWriter ct2 = random_model_variables(spec);
    const auto& vars = ct2.variables();
    const int d = spec.d_model;
    const DType store = layout.half ? DType::FLOAT16 : DType::FLOAT32;
    TransformersFiles out;
    std::map<std::string, SafetensorsTensor> tensors;

    // A variable the random model does not have is reported by name instead of yielding an empty
    // tensor.
    auto values = [&](const std::string& name) {
        auto it = vars.find(name);
        if (it == vars.end()) throw WhisperError(fmt::format("random model lacks '{}'", name));
        return it->second.to_float();
    };
    // One stored tensor, and the same values into the CTranslate2 twin.
    auto put = [&](const std::string& hf, std::vector<std::int64_t> shape, const std::vector<float>& v) {
        // The values first go through ModelWriter::stored_values with the same type the twin is
        // given in same(), using the first dimension, or 1 for a scalar.
        const auto stored = ModelWriter::stored_values(v, shape.empty() ? 1 : shape[0], store);
        SafetensorsTensor t{layout.half ? "F16" : "F32", shape, {}};
        if (layout.half) {
            for (float f : stored) {
                const std::uint16_t h = float_to_half(f);
                // Low byte first, as safetensors data is little-endian: 1.0 is 0x3C00 as a half
                // and is stored as 00 3C.
                t.data.push_back(static_cast<std::uint8_t>(h & 0xFF));
                t.data.push_back(static_cast<std::uint8_t>(h >> 8));
            }
        } else {
            t.data.resize(stored.size() * 4);
            std::memcpy(t.data.data(), stored.data(), t.data.size());
        }
        tensors[hf] = std::move(t);
    };
    auto same = [&](const std::string& name, std::vector<std::int64_t> shape, const std::vector<float>& v) {
        out.same_weights.add(name, std::move(shape), v, store);
    };
    // For variables that have the same shape in both formats: only the name changes.
    auto direct = [&](const std::string& name, const std::string& hf) {
        const auto& st = vars.at(name);
        const auto v = st.to_float();
        put(hf, st.shape, v);
        same(name, st.shape, v);
    };
    // Copies `count` rows of `width` floats starting at row `from`. A bias is treated as a matrix
    // of width 1, so the same function cuts both.
    auto rows = [](const std::vector<float>& v, int from, int count, int width) {
        return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(from) * width,
                                  v.begin() + static_cast<std::ptrdiff_t>(from + count) * width);
    };
    // Fused projections: the parts as separate tensors, no key bias.
    auto split = [&](const std::string& scope, const std::string& hf, const std::vector<std::string>& parts) {
        // The fused matrix stacks one d x d block per part, so `parts` must be listed in the
        // stacking order. With d = 64 and q, k, v, the key block is rows 64 to 127, floats 4096 to
        // 8191 of the weight and 64 to 127 of the bias.
        const auto w = values(scope + "/weight"), b = values(scope + "/bias");
        std::vector<float> bias_twin;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            put(hf + parts[i] + ".weight", {d, d}, rows(w, static_cast<int>(i) * d, d, d));
            auto part_bias = rows(b, static_cast<int>(i) * d, d, 1);
            // The key bias gets no tensor in the checkpoint, but its d zeros still go into the
            // twin: the fused bias needs one value per row of the fused weight, and leaving them
            // out would shift the value bias into the key's place.
            if (parts[i] == "k_proj") std::fill(part_bias.begin(), part_bias.end(), 0.0f);
            else put(hf + parts[i] + ".bias", {d}, part_bias);
            bias_twin.insert(bias_twin.end(), part_bias.begin(), part_bias.end());
        }
        same(scope + "/weight", {static_cast<std::int64_t>(parts.size()) * d, d}, w);
        same(scope + "/bias", {static_cast<std::int64_t>(parts.size()) * d}, bias_twin);
    };
    auto norm = [&](const std::string& scope, const std::string& hf) {
        direct(scope + "/gamma", hf + ".weight");
        direct(scope + "/beta", hf + ".bias");
    };
    auto linear = [&](const std::string& scope, const std::string& hf) {
        direct(scope + "/weight", hf + ".weight");
        direct(scope + "/bias", hf + ".bias");
    };

    // From here on the calls pair the names of the two formats. A swapped pair of equal shape,
    // such as two layer norms, would still produce a well-formed checkpoint, only one that
    // computes something else.
    for (const char* c : {"conv1", "conv2"}) linear(fmt::format("encoder/{}", c), fmt::format("model.encoder.{}", c));
    direct("encoder/position_encodings/encodings", "model.encoder.embed_positions.weight");
    for (int i = 0; i < spec.encoder_layers; ++i) {
        const std::string s = fmt::format("encoder/layer_{}", i), h = fmt::format("model.encoder.layers.{}.", i);
        norm(s + "/self_attention/layer_norm", h + "self_attn_layer_norm");
        split(s + "/self_attention/linear_0", h + "self_attn.", {"q_proj", "k_proj", "v_proj"});
        linear(s + "/self_attention/linear_1", h + "self_attn.out_proj");
        norm(s + "/ffn/layer_norm", h + "final_layer_norm");
        linear(s + "/ffn/linear_0", h + "fc1");
        linear(s + "/ffn/linear_1", h + "fc2");
    }
    norm("encoder/layer_norm", "model.encoder.layer_norm");
    direct("decoder/embeddings/weight", "model.decoder.embed_tokens.weight");
    direct("decoder/position_encodings/encodings", "model.decoder.embed_positions.weight");
    for (int i = 0; i < spec.decoder_layers; ++i) {
        const std::string s = fmt::format("decoder/layer_{}", i), h = fmt::format("model.decoder.layers.{}.", i);
        norm(s + "/self_attention/layer_norm", h + "self_attn_layer_norm");
        split(s + "/self_attention/linear_0", h + "self_attn.", {"q_proj", "k_proj", "v_proj"});
        linear(s + "/self_attention/linear_1", h + "self_attn.out_proj");
        norm(s + "/attention/layer_norm", h + "encoder_attn_layer_norm");
        // Cross-attention fuses only keys and values, since its queries come from the decoder. The
        // query projection is therefore a plain linear layer and keys are part 0 of the split.
        linear(s + "/attention/linear_0", h + "encoder_attn.q_proj");
        split(s + "/attention/linear_1", h + "encoder_attn.", {"k_proj", "v_proj"});
        linear(s + "/attention/linear_2", h + "encoder_attn.out_proj");
        norm(s + "/ffn/layer_norm", h + "final_layer_norm");
        linear(s + "/ffn/linear_0", h + "fc1");
        linear(s + "/ffn/linear_1", h + "fc2");
    }
    norm("decoder/layer_norm", "model.decoder.layer_norm");
    // Variables without dimensions have no tensor in the checkpoint, so they go to the twin
    // unchanged, with their own type and bytes.
    for (const auto& [name, t] : vars)
        if (t.shape.empty()) out.same_weights.add_raw(name, t.dtype, t.shape, t.data);
    // The output projection shares the token embedding's weights. The checkpoint gets no separate
    // tensor for it, and the twin gets an alias.
    out.same_weights.alias("decoder/projection/weight", "decoder/embeddings/weight");

    auto text = [](const nlohmann::json& j) {
        const std::string s = j.dump(2) + "\n";
        return std::vector<std::uint8_t>(s.begin(), s.end());
    };
    if (layout.shards <= 1) {
        out.files["model.safetensors"] = safetensors_bytes(tensors);
    } else {
        std::vector<std::map<std::string, SafetensorsTensor>> parts(static_cast<std::size_t>(layout.shards));
        nlohmann::json map = nlohmann::json::object();
        std::size_t i = 0;
        for (auto& [name, t] : tensors) {
            // Tensors are dealt out in turn by name order: with 2 shards, the first, third and
            // fifth go to file 1 and the second and fourth to file 2. Neighbouring tensors of one
            // layer thus land in different files, and a reader has to follow the weight map. More
            // shards than tensors leaves some files with only a header.
            const std::size_t k = i++ % parts.size();
            map[name] = fmt::format("model-{:05}-of-{:05}.safetensors", k + 1, parts.size());
            // The tensor is moved out, so `tensors` holds only empty shells after this loop.
            parts[k][name] = std::move(t);
        }
        for (std::size_t k = 0; k < parts.size(); ++k)
            out.files[fmt::format("model-{:05}-of-{:05}.safetensors", k + 1, parts.size())] = safetensors_bytes(parts[k]);
        out.files["model.safetensors.index.json"] = text({{"metadata", {{"total_size", 0}}}, {"weight_map", map}});
    }

    const auto vocab = nlohmann::json::parse(random_vocabulary_json(spec));
    const int V = static_cast<int>(vocab.size());
    // The special ids below are counted from <|endoftext|>, so the search relies on the vocabulary
    // containing it.
    int eot = 0;
    while (vocab[static_cast<std::size_t>(eot)] != "<|endoftext|>") ++eot;
    const int first_timestamp = V - 1501;
    // Without timestamps the tokenizer files stop 1501 entries short, while vocab_size in
    // config.json stays at V, the full vocabulary.
    const int last = layout.timestamps_in_tokenizer ? V : first_timestamp;
    nlohmann::json base = nlohmann::json::object(), added = nlohmann::json::object(), added_list = nlohmann::json::array();
    for (int id = 0; id < last; ++id) {
        const std::string t = vocab[static_cast<std::size_t>(id)];
        // The end token closes the base vocabulary and is also in the added list, but not in
        // `added`: vocab.json already has it, and added_tokens.json carries only the ids after it.
        // Timestamps are listed as added tokens that are not special.
        if (id <= eot) base[t] = id;
        if (id >= eot) {
            if (id > eot) added[t] = id;
            added_list.push_back({{"id", id}, {"content", t}, {"special", id < first_timestamp}});
        }
    }
    if (layout.tokenizer_json) {
        out.files["tokenizer.json"] = text({{"version", "1.0"},
                                            {"added_tokens", added_list},
                                            {"model", {{"type", "BPE"}, {"vocab", base}, {"merges", nlohmann::json::array()}}}});
    } else {
        out.files["vocab.json"] = text(base);
        out.files["added_tokens.json"] = text(added);
        // Just the version line, so there are no merges, like the empty list in tokenizer.json.
        out.files["merges.txt"] = {'#', 'v', 'e', 'r', 's', 'i', 'o', 'n', ':', ' ', '0', '.', '2', '\n'};
    }

    const int ffn = 4 * d;
    nlohmann::json config = {{"model_type", "whisper"},
                             {"architectures", {"WhisperForConditionalGeneration"}},
                             {"activation_function", "gelu"},
                             {"d_model", d},
                             {"encoder_layers", spec.encoder_layers},
                             {"decoder_layers", spec.decoder_layers},
                             {"encoder_attention_heads", spec.heads},
                             {"decoder_attention_heads", spec.heads},
                             {"encoder_ffn_dim", ffn},
                             {"decoder_ffn_dim", ffn},
                             {"num_mel_bins", spec.n_mels},
                             {"max_source_positions", 1500},
                             {"max_target_positions", spec.n_text_ctx},
                             {"vocab_size", V},
                             {"scale_embedding", false},
                             {"torch_dtype", layout.half ? "float16" : "float32"}};
    out.files["config.json"] = text(config);
    if (layout.generation_config) {
        nlohmann::json langs = nlohmann::json::object();
        for (int i = 0; i < spec.languages; ++i) langs[vocab[static_cast<std::size_t>(eot + 2 + i)].get<std::string>()] = eot + 2 + i;
        // Ids follow the order end, start, languages, tasks. With the end token at 300 and 3
        // languages, the start is 301, the languages 302 to 304, translate 305, transcribe 306 and
        // no-timestamps 310.
        const int translate = eot + 2 + spec.languages;
        out.files["generation_config.json"] = text({{"alignment_heads", {{0, 0}}},
                                                    {"begin_suppress_tokens", {220, eot}},
                                                    {"suppress_tokens", nlohmann::json::array()},
                                                    {"decoder_start_token_id", eot + 1},
                                                    {"eos_token_id", eot},
                                                    {"is_multilingual", spec.multilingual},
                                                    {"lang_to_id", langs},
                                                    {"task_to_id", {{"translate", translate}, {"transcribe", translate + 1}}},
                                                    {"no_timestamps_token_id", translate + 5}});
    }
    out.files["preprocessor_config.json"] = text({{"feature_size", spec.n_mels}, {"sampling_rate", 16000},
                                                  {"hop_length", 160}, {"chunk_length", 30}, {"n_fft", 400}});
    return out;
}

void write_random_transformers_model(const std::filesystem::path& folder, const RandomModelSpec& spec,
                                     const TransformersLayout& layout) {
    std::filesystem::create_directories(folder);
    // Binding the loop to the `files` member keeps the whole temporary TransformersFiles alive
    // until the loop ends.
    for (const auto& [name, bytes] : random_transformers_files(spec, layout).files) {
        // Binary mode keeps newline translation on Windows from changing the tensor bytes.
        std::ofstream f(folder / name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!f) throw WhisperError(fmt::format("{}: cannot be written", (folder / name).string()));
    }
}

}  // namespace tellwise::whisper
