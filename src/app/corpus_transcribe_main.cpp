// tellwise-corpus-transcribe: our runtime over a speech corpus, for
// `scripts/bench wer` (tests/python/bench_wer.py reads what it writes).
//
//   tellwise-corpus-transcribe --model DIR --corpus corpus.json --out ours.json
//       [--compute-type int8|float32] [--threads 2] [--no-vad]
//
// Every case is decoded with a dictation's options (language detected, beam
// 5, the voice filter), exactly as the app does; the output holds each
// case's language and segments, the reference driver's layout.
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_flags.h"
#include "stt/whisper_stt.h"
#include "transcribe_tool/audio_file.h"
#include "whisper/openmp_environment.h"
#include "whisper/whisper_model.h"

using namespace tellwise;

int main(int argc, char** argv) {
    tellwise::platform::restart_with_load_time_environment(argv, tellwise::whisper::openmp_load_time_environment());
    const BenchFlags flags(argc, argv, {"--model", "--corpus", "--out", "--compute-type", "--threads"}, {"--no-vad"},
                           "tellwise-corpus-transcribe --model DIR --corpus corpus.json --out FILE "
                           "[--compute-type int8|float32] [--threads N] [--no-vad]");
    const std::string model_dir = flags.require("--model"), corpus = flags.require("--corpus"),
                      out = flags.require("--out"), compute = flags.get("--compute-type", "int8");
    const int threads = flags.get_int("--threads", 2);
    const bool vad = !flags.has("--no-vad");
    try {
        WhisperModelOptions mo;
        mo.compute_type = compute;
        mo.threads = threads;
        WhisperModel model(model_dir, mo);
        WhisperConfig config;
        config.vad_filter = vad;
        const auto options = dictation_transcribe_options(config);
        std::ifstream in(corpus);
        if (!in) throw std::runtime_error("cannot read " + corpus);
        const auto cases = nlohmann::json::parse(in).at("cases");
        nlohmann::json results = nlohmann::json::object();
        for (const auto& c : cases) {
            auto transcription = model.transcribe(AudioFile::read_16k_mono(c.at("wav").get<std::string>()), options);
            nlohmann::json segments = nlohmann::json::array();
            for (const auto& s : transcription.all())
                segments.push_back({{"start", s.start}, {"end", s.end}, {"text", s.text}});
            results[c.at("id").get<std::string>()] = {{"language", transcription.info().language},
                                                      {"segments", segments}};
        }
        const std::string partial = out + ".partial";
        std::ofstream f(partial, std::ios::trunc);
        f << nlohmann::json{{"compute_type", compute}, {"results", results}}.dump(1);
        f.close();
        if (!f || std::rename(partial.c_str(), out.c_str()) != 0) throw std::runtime_error("cannot write " + out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tellwise-corpus-transcribe: %s\n", e.what());
        return 1;
    }
    return 0;
}
