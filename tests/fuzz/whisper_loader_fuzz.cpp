// libFuzzer target over the Whisper model loader (run it with
// scripts/fuzz-whisper-loader). The first input byte picks the file that
// the rest of the input replaces in an otherwise valid small model folder:
//   0 model.bin, 1 vocabulary.json, 2 vocabulary.txt, 3 config.json,
//   4 preprocessor_config.json; bit 7 asks for int8 instead of float32.
// Anything but a clean load or a WhisperError is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "whisper/internal/whisper_model_impl.h"
#include "whisper/testing/random_model.h"
#include "whisper/whisper_model.h"

using namespace tellwise;
using namespace tellwise::whisper;

namespace {

struct Seeds {
    std::vector<std::uint8_t> model_bin, vocabulary, config, preprocessor;
};

RandomModelSpec spec() {
    RandomModelSpec s;
    s.d_model = 8, s.heads = 2, s.n_mels = 4, s.n_text_ctx = 16, s.text_tokens = 260, s.languages = 2;
    return s;
}

const Seeds& seeds() {
    static const Seeds s = [] {
        Seeds x;
        x.model_bin = random_model_variables(spec()).serialize();
        const std::string v = random_vocabulary_json(spec()), c = random_config_json(spec());
        const std::string p = "{\"feature_size\": 4}";
        x.vocabulary.assign(v.begin(), v.end());
        x.config.assign(c.begin(), c.end());
        x.preprocessor.assign(p.begin(), p.end());
        return x;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const Seeds& s = seeds();
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    const int which = data[0] & 0x7F;
    ModelSources src;
    src.folder = "fuzz";
    src.model_bin = ByteSource::from_memory(which == 0 ? input : std::span<const std::uint8_t>(s.model_bin), "model.bin");
    if (which == 1) src.vocabulary_json = ByteSource::from_memory(input, "vocabulary.json");
    else if (which == 2) src.vocabulary_txt = ByteSource::from_memory(input, "vocabulary.txt");
    else src.vocabulary_json = ByteSource::from_memory(s.vocabulary, "vocabulary.json");
    src.config = ByteSource::from_memory(which == 3 ? input : std::span<const std::uint8_t>(s.config), "config.json");
    src.preprocessor_config = ByteSource::from_memory(which == 4 ? input : std::span<const std::uint8_t>(s.preprocessor),
                                                      "preprocessor_config.json");
    WhisperModelOptions options;
    options.compute_type = (data[0] & 0x80) ? "int8" : "float32";
    options.threads = 1;
    try {
        WhisperModelImpl model;
        load_model(model, src, options);
    } catch (const WhisperError&) {
    }
    return 0;
}
