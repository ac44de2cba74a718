// tellwise-whisper-bench: speed and memory of the Whisper runtime on a
// random-weight model of a standard size (run it through `scripts/bench
// whisper`). Prints one `key: value` line per figure.
//
//   tellwise-whisper-bench [--size tiny|base|small] [--threads N] [--steps N]
//                          [--compute-type float32|int8|both] [--repeat N]
//   tellwise-whisper-bench --model DIR [--compute-type int8|float32] [--threads N]
//
// With --model, only the load of that model folder (a real one: CTranslate2
// or transformers) in one compute type: its time, the peak resident size
// while loading and the resident size once loaded, each with the process's
// own size before the load (libraries, oneDNN) included.
//
// Every figure is the best of --repeat runs (default 5) after a warm-up; on a
// busy machine raise --repeat. The decoder steps take at least
// DECODER_ROUNDS rounds whatever --repeat says (see bench()).
//
// End to end: tellwise-transcribe (found beside this program) on a 10 s
// file with the same random model, language given, greedy, no voice filter
// and 40 decoded tokens: the whole process (model load included), and the
// same transcription inside this process once the model is loaded.
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_measure.h"
#include "transcribe_tool/audio_file.h"
#include "whisper/openmp_environment.h"
#include "whisper/testing/random_model.h"
#include "whisper/testing/transformers_writer.h"
#include "whisper/testing/whisper_model_access.h"
#include "whisper/whisper_model.h"

using namespace tellwise;
using namespace tellwise::whisper;
using namespace tellwise::measure;

extern char** environ;

namespace {

// A round of the decoder figures is four searches of 5 to 40 ms. The
// per-token figure is the difference of two such minima over 20 tokens, so
// one slow stretch of a shared host that spoils the few rounds of --repeat
// moves it by a tenth and the beam-5 to beam-1 ratio by more; 40 rounds
// (about 4 s in int8) let both minima reach the machine's floor.
constexpr int DECODER_ROUNDS = 40;
int decoder_rounds(int repeat) {
    return std::max(repeat, DECODER_ROUNDS);
}

void bench(const std::filesystem::path& folder, const std::string& compute, int threads, int steps, int repeat) {
    reset_peak_rss();
    const auto t_load = Clock::now();
    WhisperModel model(folder, {.compute_type = compute, .threads = threads, .vad_model_path = "/nonexistent"});
    const double load_ms = ms_since(t_load);
    auto& m = tellwise::whisper::model_internals(model);
    m.use_threads();

    std::vector<float> audio(30 * 16000);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (auto& s : audio) s = noise(rng);
    std::vector<float> features;
    m.features->compute(audio);  // warm-up
    const double features_ms = best_of(repeat, [&] { features = m.features->compute(audio); });

    std::vector<float> enc;
    const int total = FeatureExtractor::frame_count(audio.size());
    m.encode_window(features, total, 0, 3000, enc);  // warm-up: primitives are created on first use
    const double encoder_ms = best_of(repeat, [&] { m.encode_window(features, total, 0, 3000, enc); });

    // The end of text is suppressed, so every search decodes all its tokens.
    std::vector<int> suppress = m.suppress_tokens;
    suppress.push_back(m.vocabulary.special().eot);
    const LogitsProcessor processor(m.vocabulary.special(), m.weights.dims.n_vocab, {suppress, {}, false, 50});
    const auto& sp = m.vocabulary.special();
    const std::vector<int> prompt = {sp.sot, m.lang_ids.empty() ? sp.sot : m.lang_ids[0], sp.transcribe};
    auto run = [&](int beam, int n) {
        SearchOptions o;
        o.beam_size = beam;
        o.max_length = n;
        m.search->run(m.ctx, enc.data(), prompt, processor, o);
    };
    const DecoderStepMs step = decoder_step_ms(run, steps, decoder_rounds(repeat));

    print(compute + "_load_ms", load_ms);
    print(compute + "_features_30s_ms", features_ms);
    print(compute + "_encoder_ms", encoder_ms);
    print(compute + "_decoder_beam1_ms_per_token", step.beam1);
    print(compute + "_decoder_beam5_ms_per_token", step.beam5);
    print(compute + "_peak_rss_mb", peak_rss_mb());
}

// The process's present resident size (VmRSS), in MB.
double rss_mb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// One compute type per process: what an earlier load freed but the
// allocator kept would blur the figures.
void bench_load(const std::filesystem::path& folder, const std::string& compute, int threads) {
    malloc_trim(0);
    const double before = rss_mb();
    reset_peak_rss();
    const auto t_load = Clock::now();
    WhisperModel model(folder, {.compute_type = compute, .threads = threads, .vad_model_path = "/nonexistent"});
    const double load_ms = ms_since(t_load);
    const double peak = peak_rss_mb(), steady = rss_mb();
    std::printf("compute_type: %s\n", compute.c_str());
    print("load_ms", load_ms);
    print("rss_before_load_mb", before);
    print("load_peak_rss_mb", peak);
    print("steady_rss_mb", steady);
}

// 16-bit mono PCM at 16 kHz: speech-band noise with a slow tone on top, so
// the voice filter would keep it and the features are not trivial.
void write_test_wav(const std::filesystem::path& path, double seconds) {
    const std::uint32_t n = static_cast<std::uint32_t>(seconds * 16000), bytes = n * 2;
    std::ofstream f(path, std::ios::binary);
    auto put32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4), put32(36 + bytes), f.write("WAVEfmt ", 8), put32(16), put16(1), put16(1), put32(16000),
        put32(32000), put16(2), put16(16), f.write("data", 4), put32(bytes);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::uint32_t i = 0; i < n; ++i) {
        const float v = noise(rng) + 0.2f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / 16000.0f);
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
    }
}

// Runs argv[0] with the arguments, no shell; returns its exit status and
// standard output.
std::pair<int, std::string> run(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error(fmt::format("cannot start {}", args[0]));
    }
    std::string text;
    char buf[65536];
    for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

void bench_end_to_end(const std::filesystem::path& folder, const std::filesystem::path& tool, int threads, int repeat) {
    const auto wav = folder / "ten-seconds.wav";
    write_test_wav(wav, 10.0);
    const std::vector<std::string> args = {tool.string(),
                                           "--model",
                                           folder.string(),
                                           "--language",
                                           "en",
                                           "--beam-size",
                                           "1",
                                           "--no-vad",
                                           "--max-new-tokens",
                                           "40",
                                           "--compute-type",
                                           "int8",
                                           "--threads",
                                           std::to_string(threads),
                                           "--format",
                                           "json",
                                           "-q",
                                           wav.string()};
    std::size_t tokens = 0;
    run(args);  // warm-up: the file cache
    const double whole_ms = best_of(repeat, [&] {
        const auto [status, out] = run(args);
        if (status != 0) throw std::runtime_error(fmt::format("{} failed with status {}", tool.string(), status));
        tokens = 0;
        const auto reply = nlohmann::json::parse(out);
        for (const auto& s : reply.at("segments")) tokens += s.at("tokens").size();
    });

    // The same work inside this process after loading, with exactly 40
    // decoding steps: a random model may end a window early, so the end of
    // text is suppressed here (the tool's figure above decodes what the
    // model chooses, at most 40 tokens).
    WhisperModel model(folder, {.compute_type = "int8", .threads = threads, .vad_model_path = "/nonexistent"});
    auto& m = tellwise::whisper::model_internals(model);
    const auto& sp = m.vocabulary.special();
    std::vector<int> suppress = m.suppress_tokens;
    suppress.push_back(sp.eot);
    const LogitsProcessor processor(sp, m.weights.dims.n_vocab, {suppress, m.suppress_begin, true, 50});
    const auto en = std::find(m.lang_codes.begin(), m.lang_codes.end(), "en") - m.lang_codes.begin();
    const std::vector<int> prompt = {sp.sot, m.lang_ids.at(static_cast<std::size_t>(en)), sp.transcribe};
    std::size_t steps = 0;
    auto once = [&] {
        m.use_threads();
        const auto audio = AudioFile::read_16k_mono(wav.string());
        const auto features = m.features->compute(audio);
        std::vector<float> enc;
        m.encode_window(features, FeatureExtractor::frame_count(audio.size()), 0, 3000, enc);
        SearchOptions o;
        o.beam_size = 1;
        o.max_length = 40;
        steps = m.search->run(m.ctx, enc.data(), prompt, processor, o).tokens.size();
    };
    once();
    const double after_load_ms = best_of(repeat, once);
    print("e2e_transcribe_10s_ms", whole_ms);
    print("e2e_transcribe_10s_decoded_tokens", static_cast<double>(tokens));
    print("e2e_10s_40_tokens_after_load_ms", after_load_ms);
    print("e2e_after_load_decoded_tokens", static_cast<double>(steps));
}

}  // namespace

int main(int argc, char** argv) {
    tellwise::platform::restart_with_load_time_environment(argv, tellwise::whisper::openmp_load_time_environment());
    std::string size = "base", compute = "both", format = "ctranslate2", model_dir;
    int threads = 2, steps = 20, repeat = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--size")
            size = next();
        else if (a == "--threads")
            threads = std::stoi(next());
        else if (a == "--steps")
            steps = std::stoi(next());
        else if (a == "--repeat")
            repeat = std::stoi(next());
        else if (a == "--compute-type")
            compute = next();
        else if (a == "--format")
            format = next();
        else if (a == "--model")
            model_dir = next();
        else {
            std::fprintf(stderr,
                         "usage: tellwise-whisper-bench [--size tiny|base|small] [--threads N] [--steps N] "
                         "[--repeat N] [--compute-type float32|int8|both] [--format ctranslate2|transformers]\n"
                         "       tellwise-whisper-bench --model DIR [--compute-type int8|float32] [--threads N]\n");
            return 2;
        }
    }
    if (!model_dir.empty()) {
        if (compute == "both") compute = "int8";
        if (compute != "int8" && compute != "float32") {
            std::fprintf(stderr, "tellwise-whisper-bench: with --model, --compute-type is int8 or float32\n");
            return 2;
        }
        try {
            std::printf("model_dir: %s\nthreads: %d\n", model_dir.c_str(), threads);
            bench_load(model_dir, compute, threads);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tellwise-whisper-bench: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    try {
        RandomModelSpec spec = RandomModelSpec::preset(size);
        spec.weights = spec.others = DType::FLOAT16;  // as the published conversions store them
        const auto folder = std::filesystem::temp_directory_path() /
                            fmt::format("tellwise-bench-{}-{:08x}", size, std::random_device{}());
        if (format == "transformers") {
            // The same weights as a half-precision transformers checkpoint,
            // read as it is.
            TransformersLayout layout;
            layout.half = true;
            write_random_transformers_model(folder, spec, layout);
        } else if (format == "ctranslate2") {
            write_random_model(folder, spec);
        } else {
            std::fprintf(stderr, "tellwise-whisper-bench: --format is ctranslate2 or transformers, not %s\n",
                         format.c_str());
            return 2;
        }
        malloc_trim(0);  // what writing the folder took must not count as the load's
        std::printf("model: %s\nformat: %s\nd_model: %d\nthreads: %d\nsteps: %d\ndecoder_rounds: %d\n", size.c_str(),
                    format.c_str(), spec.d_model, threads, steps, decoder_rounds(repeat));
        std::fflush(stdout);
        // int8 first: its peak resident size is the one with a target, and
        // memory the float32 run freed must not count against it.
        for (const std::string c : {"int8", "float32"})
            if (compute == "both" || compute == c) {
                bench(folder, c, threads, steps, repeat);
                std::fflush(stdout);
                malloc_trim(0);
            }
        const auto tool = std::filesystem::canonical("/proc/self/exe").parent_path() / "tellwise-transcribe";
        if (std::filesystem::exists(tool))
            bench_end_to_end(folder, tool, threads, repeat);
        else
            std::fprintf(stderr, "tellwise-whisper-bench: %s is missing: no end-to-end figure\n", tool.c_str());
        std::filesystem::remove_all(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tellwise-whisper-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
