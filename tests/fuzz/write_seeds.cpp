// Writes the fuzz target's seed corpus: each file of a valid small model,
// in both formats, prefixed with the byte that selects it (see
// whisper_loader_fuzz.cpp).
#include <fstream>
#include <string>

#include "whisper/testing/random_model.h"
#include "whisper/testing/transformers_writer.h"

using namespace tellwise::whisper;

int main(int argc, char** argv) {
    // The target directory is the only argument. It must already exist, because ofstream creates
    // files but not folders.
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    RandomModelSpec s;
    // The same numbers as spec() in the fuzz target. Each seed replaces one file among those the
    // target builds from them, so with other sizes the seed would no longer fit the rest.
    s.d_model = 8, s.heads = 2, s.n_mels = 4, s.n_text_ctx = 16, s.text_tokens = 260, s.languages = 2;
    const auto bin = random_model_variables(s).serialize();
    auto put = [&](const std::string& name, char selector, const std::string& body) {
        // A char is written as one raw byte, so selector 5 becomes the byte 5 and not the digit.
        // Binary mode keeps line-end bytes in the body unchanged.
        std::ofstream(dir + "/" + name, std::ios::binary) << selector << body;
    };
    auto put_bytes = [&](const std::string& name, char selector, const std::vector<std::uint8_t>& body) {
        put(name, selector, std::string(body.begin(), body.end()));
    };
    put_bytes("model_bin", 0, bin);
    // Bit 7 alone: selector 0 again, but loaded as int8. The cast is needed because put_bytes
    // takes a char, which may be signed.
    put_bytes("model_bin_int8", static_cast<char>(0x80), bin);
    auto q = s;
    // Here the weights are already int8 in the file while the selector asks for float32, the
    // opposite direction to the seed above.
    q.weights = DType::INT8;
    put_bytes("model_bin_stored_int8", 0, random_model_variables(q).serialize());
    put("vocabulary_json", 1, random_vocabulary_json(s));
    put("config_json", 3, random_config_json(s));
    put("preprocessor_config_json", 4, "{\"feature_size\": 4, \"sampling_rate\": 16000}");

    const auto hf = random_transformers_files(s).files;
    put_bytes("hf_model_safetensors", 5, hf.at("model.safetensors"));
    // 0x85 is selector 5 plus bit 7.
    put_bytes("hf_model_safetensors_int8", static_cast<char>(0x85), hf.at("model.safetensors"));
    TransformersLayout half;
    // Stores the weights in half precision, under the same selector as the full-precision seed.
    half.half = true;
    put_bytes("hf_model_safetensors_f16", 5, random_transformers_files(s, half).files.at("model.safetensors"));
    put_bytes("hf_config_json", 6, hf.at("config.json"));
    put_bytes("hf_generation_config_json", 7, hf.at("generation_config.json"));
    put_bytes("hf_tokenizer_json", 8, hf.at("tokenizer.json"));
    put_bytes("hf_preprocessor_config_json", 9, hf.at("preprocessor_config.json"));
    TransformersLayout vocab;
    // vocab.json and added_tokens.json are taken from the layout without tokenizer.json, as in the
    // target. at() throws if a layout lacks the file, so a mismatch stops the program.
    vocab.tokenizer_json = false;
    const auto hv = random_transformers_files(s, vocab).files;
    put_bytes("hf_vocab_json", 10, hv.at("vocab.json"));
    put_bytes("hf_added_tokens_json", 11, hv.at("added_tokens.json"));
    TransformersLayout sharded;
    sharded.shards = 2;
    const auto hs = random_transformers_files(s, sharded).files;
    put_bytes("hf_index_json", 12, hs.at("model.safetensors.index.json"));
    // The shard's name has to equal the one in the target's table, which replaces only the first
    // of the two.
    put_bytes("hf_first_shard", 13, hs.at("model-00001-of-00002.safetensors"));
    return 0;
}
