// Writes the fuzz target's seed corpus: each file of a valid small model,
// prefixed with the byte that selects it.
#include <fstream>
#include <string>

#include "whisper/testing/random_model.h"

using namespace tellwise::whisper;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    RandomModelSpec s;
    s.d_model = 8, s.heads = 2, s.n_mels = 4, s.n_text_ctx = 16, s.text_tokens = 260, s.languages = 2;
    const auto bin = random_model_variables(s).serialize();
    auto put = [&](const std::string& name, char selector, const std::string& body) {
        std::ofstream(dir + "/" + name, std::ios::binary) << selector << body;
    };
    put("model_bin", 0, std::string(bin.begin(), bin.end()));
    put("model_bin_int8", static_cast<char>(0x80), std::string(bin.begin(), bin.end()));
    auto q = s;
    q.weights = DType::INT8;
    const auto qbin = random_model_variables(q).serialize();
    put("model_bin_stored_int8", 0, std::string(qbin.begin(), qbin.end()));
    put("vocabulary_json", 1, random_vocabulary_json(s));
    put("config_json", 3, random_config_json(s));
    put("preprocessor_config_json", 4, "{\"feature_size\": 4, \"sampling_rate\": 16000}");
    return 0;
}
