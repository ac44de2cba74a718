// libFuzzer target over the Whisper model loader (run it with
// scripts/fuzz-whisper-loader). The first input byte picks the file that
// the rest of the input replaces in an otherwise valid small model folder:
//   CTranslate2: 0 model.bin, 1 vocabulary.json, 2 vocabulary.txt,
//                3 config.json, 4 preprocessor_config.json;
//   transformers: 5 model.safetensors, 6 config.json,
//                7 generation_config.json, 8 tokenizer.json,
//                9 preprocessor_config.json, 10 vocab.json,
//                11 added_tokens.json, 12 model.safetensors.index.json,
//                13 the first of two shards;
// bit 7 asks for int8 instead of float32. Anything but a clean load or a
// WhisperError is a finding.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "whisper/internal/model_sources.h"
#include "whisper/internal/whisper_model_impl.h"
#include "whisper/testing/random_model.h"
#include "whisper/testing/transformers_writer.h"
#include "whisper/whisper_model.h"

using namespace tellwise;
using namespace tellwise::whisper;

namespace {

using Files = std::map<std::string, std::vector<std::uint8_t>>;

// The valid contents that surround the replaced file. The transformers format needs three sets
// because the layouts exclude each other: one with tokenizer.json, one with vocab.json in its
// place, and one with the weights split over two shards.
struct Seeds {
    std::vector<std::uint8_t> model_bin, vocabulary, config, preprocessor;
    Files transformers, transformers_vocab_json, transformers_sharded;
};

RandomModelSpec spec() {
    RandomModelSpec s;
    // Small numbers keep each load quick. They have to fit together: 8 dimensions divide evenly
    // over 2 heads, and the 4 mel bands match the feature_size of 4 in the preprocessor file built
    // below. The seed writer uses the same values and must change along with them.
    s.d_model = 8, s.heads = 2, s.n_mels = 4, s.n_text_ctx = 16, s.text_tokens = 260, s.languages = 2;
    return s;
}

const Seeds& seeds() {
    // Built on the first call and kept until the process ends, so later inputs skip this work and
    // pointers into it stay valid.
    static const Seeds s = [] {
        Seeds x;
        x.model_bin = random_model_variables(spec()).serialize();
        const std::string v = random_vocabulary_json(spec()), c = random_config_json(spec());
        const std::string p = "{\"feature_size\": 4}";
        x.vocabulary.assign(v.begin(), v.end());
        x.config.assign(c.begin(), c.end());
        x.preprocessor.assign(p.begin(), p.end());
        x.transformers = random_transformers_files(spec()).files;
        TransformersLayout vocab_json;
        vocab_json.tokenizer_json = false;
        x.transformers_vocab_json = random_transformers_files(spec(), vocab_json).files;
        TransformersLayout sharded;
        sharded.shards = 2;
        x.transformers_sharded = random_transformers_files(spec(), sharded).files;
        return x;
    }();
    return s;
}

// Names one file and the set it belongs to. The pointers lead into the static seeds and own
// nothing.
struct Replaced {
    const Files* files;
    const char* name;
};
// Selectors from here on index the table of transformers files after this number is subtracted: 5
// gives entry 0 and 13 gives entry 8.
constexpr int FIRST_TRANSFORMERS = 5;

// The folder's files with `replaced.name` taken from the input, as
// ModelSources::from_folder would find them.
ModelSources transformers_sources(const Files& files, const char* replaced, std::span<const std::uint8_t> input) {
    auto bytes = [&](const std::string& name) -> std::optional<ByteSource> {
        // The replacement is looked at first, so it wins over a seed of the same name and also
        // stands in for a file the set lacks. Any other absent name gives an empty optional, which
        // leaves that source unset.
        if (name == replaced) return ByteSource::from_memory(input, name);
        auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return ByteSource::from_memory(it->second, name);
    };
    ModelSources src;
    src.folder = "fuzz";
    src.format = ModelSources::Format::TRANSFORMERS;
    src.config = bytes("config.json");
    src.preprocessor_config = bytes("preprocessor_config.json");
    src.generation_config = bytes("generation_config.json");
    src.tokenizer_json = bytes("tokenizer.json");
    src.vocab_json = bytes("vocab.json");
    src.added_tokens_json = bytes("added_tokens.json");
    // The assignment is intended: the index is stored and tested in one step. When there is one,
    // the weights come from the shards it lists, and a single model.safetensors is not looked for.
    if ((src.safetensors_index = bytes("model.safetensors.index.json"))) {
        for (const auto& name : safetensors_shard_names(*src.safetensors_index)) {
            auto shard = bytes(name);
            // With selector 12 the index is the input itself, so the shard names can be anything.
            // An unknown name becomes a WhisperError, which the caller accepts as a proper
            // refusal.
            if (!shard) throw WhisperError(name + " is listed in model.safetensors.index.json but missing");
            src.safetensors.push_back(std::move(*shard));
        }
    } else if (auto single = bytes("model.safetensors")) {
        src.safetensors.push_back(std::move(*single));
    }
    return src;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte. One byte is enough and means that the chosen file is
    // empty.
    if (size < 1) return 0;
    const Seeds& s = seeds();
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    // Bit 7 is masked off because it picks the compute type: 0x85 is selector 5 with int8, 0x05
    // the same file with float32.
    const int which = data[0] & 0x7F;
    // The order must follow the selector numbers, and each file is paired with a set whose layout
    // uses it. Selector 10 gives entry 5, vocab.json in the set without tokenizer.json.
    const Replaced transformers[] = {
        {&s.transformers, "model.safetensors"},          {&s.transformers, "config.json"},
        {&s.transformers, "generation_config.json"},     {&s.transformers, "tokenizer.json"},
        {&s.transformers, "preprocessor_config.json"},   {&s.transformers_vocab_json, "vocab.json"},
        {&s.transformers_vocab_json, "added_tokens.json"}, {&s.transformers_sharded, "model.safetensors.index.json"},
        {&s.transformers_sharded, "model-00001-of-00002.safetensors"}};
    WhisperModelOptions options;
    options.compute_type = (data[0] & 0x80) ? "int8" : "float32";
    options.threads = 1;
    try {
        ModelSources src;
        if (which >= FIRST_TRANSFORMERS) {
            const auto k = static_cast<std::size_t>(which - FIRST_TRANSFORMERS);
            // The table has nine entries, so selectors 14 to 127 name no file and end here: 14 - 5
            // is 9, one past the last.
            if (k >= std::size(transformers)) return 0;
            src = transformers_sources(*transformers[k].files, transformers[k].name, input);
        } else {
            src.folder = "fuzz";
            // Both arms of the conditional need the same type, hence the explicit span around the
            // seed's vector. The other selectors keep the valid weights, so that loading can get
            // as far as the replaced file.
            src.model_bin =
                ByteSource::from_memory(which == 0 ? input : std::span<const std::uint8_t>(s.model_bin), "model.bin");
            // Selector 2 supplies the text vocabulary alone, without the JSON one, so that the
            // loader has no other vocabulary to turn to.
            if (which == 1) src.vocabulary_json = ByteSource::from_memory(input, "vocabulary.json");
            else if (which == 2) src.vocabulary_txt = ByteSource::from_memory(input, "vocabulary.txt");
            else src.vocabulary_json = ByteSource::from_memory(s.vocabulary, "vocabulary.json");
            src.config =
                ByteSource::from_memory(which == 3 ? input : std::span<const std::uint8_t>(s.config), "config.json");
            src.preprocessor_config = ByteSource::from_memory(
                which == 4 ? input : std::span<const std::uint8_t>(s.preprocessor), "preprocessor_config.json");
        }
        // A fresh model for each input, so nothing from an earlier load can affect this one.
        // Gathering the sources sits in the same try block, since reading the shard list can throw
        // as well.
        WhisperModelImpl model;
        load_model(model, src, options);
    } catch (const WhisperError&) {
    }
    return 0;
}
