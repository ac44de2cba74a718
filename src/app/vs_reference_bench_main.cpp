// tellwise-vs-reference-bench: our runtime's half of `scripts/bench
// vs-reference`, which runs it in turns with the reference decoder's
// driver (tests/python/reference_bench.py) on the same real weights and
// audio, and prints each figure as a ratio. Prints `key: value` lines.
//
//   tellwise-vs-reference-bench --model DIR --audio10 WAV --audio60 WAV
//       [--compute-type int8|float32] [--threads 2] [--repeat 5] [--steps 20]
//
// The figures, measured the same way on both sides: the encoder on one 30 s
// window of speech; one decoder step at beam 1 and beam 5 (the difference
// between a search of steps+4 and one of 4 tokens over the same encoder
// output, with the end of text suppressed, divided by steps, so the
// per-window work cancels); whole transcriptions of the two files with the
// app's options (voice filter, beam 5, language detected); and the peak
// resident size of the process, which loads the model and does all of this.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_flags.h"
#include "bench_measure.h"
#include "stt/whisper_stt.h"
#include "transcribe_tool/audio_file.h"
#include "whisper/openmp_environment.h"
#include "whisper/testing/whisper_model_access.h"
#include "whisper/whisper_model.h"

using namespace tellwise;
using namespace tellwise::whisper;
using namespace tellwise::measure;

int main(int argc, char** argv) {
    tellwise::platform::restart_with_load_time_environment(argv, tellwise::whisper::openmp_load_time_environment());
    const BenchFlags flags(
        argc, argv, {"--model", "--audio10", "--audio60", "--compute-type", "--threads", "--repeat", "--steps"}, {},
        "tellwise-vs-reference-bench --model DIR --audio10 WAV --audio60 WAV "
        "[--compute-type int8|float32] [--threads N] [--repeat N] [--steps N]");
    const std::string model_dir = flags.require("--model"), audio10 = flags.require("--audio10"),
                      audio60 = flags.require("--audio60"), compute = flags.get("--compute-type", "int8");
    const int threads = flags.get_int("--threads", 2), repeat = flags.get_int("--repeat", 5),
              steps = flags.get_int("--steps", 20);
    try {
        const auto speech10 = AudioFile::read_16k_mono(audio10);
        const auto speech60 = AudioFile::read_16k_mono(audio60);
        WhisperModelOptions options;
        options.compute_type = compute;
        options.threads = threads;
        WhisperModel model(model_dir, options);
        auto& m = model_internals(model);
        m.use_threads();

        // The first 30 s of the long file: one full window of speech.
        std::vector<float> window(speech60.begin(),
                                  speech60.begin() + std::min<std::ptrdiff_t>(30 * 16000, std::ssize(speech60)));
        const auto features = m.features->compute(window);
        const int total = FeatureExtractor::frame_count(window.size());
        std::vector<float> enc;
        m.encode_window(features, total, 0, 3000, enc);  // warm-up: primitives are made on first use
        const double encoder_ms = best_of(repeat, [&] { m.encode_window(features, total, 0, 3000, enc); });

        const auto& sp = m.vocabulary.special();
        std::vector<int> suppress = m.suppress_tokens;
        suppress.push_back(sp.eot);
        const LogitsProcessor processor(sp, m.weights.dims.n_vocab, {suppress, m.suppress_begin, true, 50});
        const auto en = std::find(m.lang_codes.begin(), m.lang_codes.end(), "en") - m.lang_codes.begin();
        const std::vector<int> prompt = {sp.sot, m.lang_ids.at(static_cast<std::size_t>(en)), sp.transcribe};
        auto search = [&](int beam, int n) {
            SearchOptions o;
            o.beam_size = beam;
            o.max_length = n;
            m.search->run(m.ctx, enc.data(), prompt, processor, o);
        };
        const DecoderStepMs step = decoder_step_ms(search, steps, std::max(repeat, 10));

        const auto options_app = dictation_transcribe_options(WhisperConfig{});
        auto transcribe = [&](const std::vector<float>& audio) {
            std::size_t chars = 0;
            for (const auto& s : model.transcribe(audio, options_app).all()) chars += s.text.size();
            return chars;
        };
        const std::size_t chars10 = transcribe(speech10);  // warm-up
        const double whole10 = best_of(std::max(1, repeat / 2), [&] { transcribe(speech10); });
        const double whole60 = best_of(std::max(1, repeat / 3), [&] { transcribe(speech60); });

        std::printf("compute_type: %s\nthreads: %d\n", compute.c_str(), threads);
        print("encoder_30s_ms", encoder_ms);
        print("decoder_beam1_ms_per_token", step.beam1);
        print("decoder_beam5_ms_per_token", step.beam5);
        print("transcribe_10s_ms", whole10);
        print("transcribe_60s_ms", whole60);
        print("transcribe_10s_text_chars", static_cast<double>(chars10));
        print("peak_rss_mb", peak_rss_mb());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tellwise-vs-reference-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
