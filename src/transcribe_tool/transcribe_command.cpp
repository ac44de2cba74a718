/*
 * Turns a command line into transcripts: the arguments are parsed into one struct, the model is
 * fetched and loaded once, and then each file is decoded, formatted and written in the order
 * given. The argument checks come first, so a mistyped option costs no download. An exception from
 * one file is reported and sets the exit status, and the loop goes on to the next. Transcripts go
 * to the output stream or to files, while progress and errors go to the error stream.
 */
#include "transcribe_tool/transcribe_command.h"

#include <charconv>
#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "core/version.h"
#include "hub/whisper_model_download.h"
#include "transcribe_tool/audio_file.h"
#include "transcribe_tool/transcript_formatter.h"
#include "whisper/whisper_model.h"

namespace tellwise {
namespace {

constexpr double PROGRESS_MIN_SECONDS = 30.0;  // shorter files finish before a progress line helps

// The initialisers are the defaults that usage() states, so a change here needs the same change
// there.
struct Arguments {
    std::string model;
    std::string language;
    int beam_size = 5;
    int max_new_tokens = 0;
    bool vad = true;
    std::string compute_type = "int8";
    int threads = 0;
    TranscriptFormat format = TranscriptFormat::TXT;
    std::string output_dir;
    bool quiet = false;
    bool offline = false;
    std::vector<std::string> files;
};

// The whole string must be one decimal integer that fits an int: from_chars stops at the first
// foreign character, so "12x" leaves p short of end, and an empty or overflowing text sets ec.
std::optional<int> parse_int(const std::string& s) {
    int v = 0;
    const auto* end = s.data() + s.size();
    auto [p, ec] = std::from_chars(s.data(), end, v);
    if (ec != std::errc() || p != end) return std::nullopt;
    return v;
}

// Returns an error text, or empty when the arguments are fine.
std::string parse(const std::vector<std::string>& args, Arguments& a, bool& help, bool& version) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Steps i past the option's value, so that the loop doesn't read it as an argument of its
        // own. The next argument is taken whatever it looks like: "--model --offline" names the
        // model "--offline".
        auto value = [&](const char* name) -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            (void)name;
            return args[++i];
        };
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--no-vad") {
            a.vad = false;
        } else if (arg == "-q" || arg == "--quiet") {
            a.quiet = true;
        } else if (arg == "--offline") {
            a.offline = true;
        } else if (arg == "--model" || arg == "--language" || arg == "--beam-size" || arg == "--compute-type" ||
                   arg == "--threads" || arg == "--format" || arg == "--output-dir" || arg == "--max-new-tokens") {
            auto v = value(arg.c_str());
            if (!v) return fmt::format("{} needs a value", arg);
            // A repeated option overwrites its earlier value, whereas file names add up. The
            // compute type is stored without a check here.
            if (arg == "--model") a.model = *v;
            else if (arg == "--language") a.language = *v == "auto" ? "" : *v;
            else if (arg == "--compute-type") a.compute_type = *v;
            else if (arg == "--output-dir") a.output_dir = *v;
            else if (arg == "--format") {
                if (!TranscriptFormatter::parse(*v, a.format)) return fmt::format("unknown format '{}' (txt, json, srt, vtt)", *v);
            } else {
                // Zero is fine for --threads and --max-new-tokens, but "--beam-size 0" is refused
                // as not positive. The assignment below falls back to max_new_tokens, so a further
                // integer option needs its own arm there.
                auto n = parse_int(*v);
                if (!n || *n < 0 || (arg == "--beam-size" && *n < 1))
                    return fmt::format("{} needs a {} number, not '{}'", arg, arg == "--beam-size" ? "positive" : "non-negative", *v);
                (arg == "--beam-size" ? a.beam_size : arg == "--threads" ? a.threads : a.max_new_tokens) = *n;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fmt::format("unknown option '{}'", arg);
        } else {
            a.files.push_back(arg);
        }
    }
    // Help and version need neither a model nor a file, so the checks for those are skipped. A
    // malformed option has already returned its error by now and so wins over --help.
    if (help || version) return {};
    if (a.model.empty()) return "--model is required (a size such as base, a repository id or a folder)";
    if (a.files.empty()) return "no audio file given";
    return {};
}

}  // namespace

std::string TranscribeCommand::usage() {
    return "Usage: tellwise-transcribe --model DIR|SIZE|OWNER/NAME [options] FILE...\n"
           "Transcribes audio files (WAV, FLAC, OGG, MP3; any rate and channel count) with a Whisper\n"
           "model in the CTranslate2 or the transformers format.\n"
           "\n"
           "Options:\n"
           "  --model MODEL         a size (tiny, base, small, medium, large-v3: Systran's conversions),\n"
           "                        a Hugging Face repository id such as openai/whisper-base (taken\n"
           "                        from the Hugging Face cache and downloaded into it when missing),\n"
           "                        or a model folder\n"
           "  --offline             only the local cache for a size or repository: never download\n"
           "  --language CODE       language of the speech, e.g. en (default: detect)\n"
           "  --beam-size N         beam width (default 5; 1 = greedy)\n"
           "  --max-new-tokens N    decode at most N tokens per 30 s window (default 0 = no limit)\n"
           "  --no-vad              decode silence too (the voice filter is on by default)\n"
           "  --compute-type TYPE   int8 (default) or float32\n"
           "  --threads N           threads to use (default 0 = all cores)\n"
           "  --format FMT          txt (default), json, srt or vtt\n"
           "  --output-dir DIR      write FILE's transcript to DIR/<name>.<format> instead of standard output\n"
           "  -q, --quiet           no progress lines\n"
           "  -h, --help            this text\n"
           "  --version             the version\n";
}

int TranscribeCommand::run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                           bool err_is_terminal) {
    Arguments a;
    bool help = false, version = false;
    if (const std::string problem = parse(args, a, help, version); !problem.empty()) {
        err << "tellwise-transcribe: " << problem << "\n\n" << usage();
        return 2;
    }
    if (help) {
        out << usage();
        return 0;
    }
    if (version) {
        out << "tellwise-transcribe " << APP_VERSION << "\n";
        return 0;
    }

    std::unique_ptr<WhisperModel> model;
    try {
        WhisperModelOptions mo;
        mo.compute_type = a.compute_type;
        mo.threads = a.threads;
        int shown = -1;  // percent last shown: every percent on a terminal, every tenth in a log
        auto progress = [&](std::uint64_t done, std::uint64_t total) {
            // A total of 0 counts as 100%, which also avoids a division by zero.
            const int percent = total ? static_cast<int>(100 * done / total) : 100;
            // In a log, a line appears only when percent / 10 changes: after 10%, 11 to 19 stay
            // silent and 20 is shown. The initial -1 divides to 0, so values under 10% print
            // nothing there.
            if (a.quiet || percent == shown || (!err_is_terminal && percent / 10 == shown / 10)) return;
            shown = percent;
            const std::string line = fmt::format("Downloading {}: {}% ({:.1f} of {:.1f} MB)", a.model, percent,
                                                 done / 1e6, total / 1e6);
            // The carriage return makes each terminal line overwrite the last, so the one at 100%
            // needs a line break to keep later output off it.
            err << (err_is_terminal ? "\r" + line : line + "\n");
            if (err_is_terminal && percent == 100) err << "\n";
            err << std::flush;
        };
        const auto folder = download_whisper_model(a.model, {.local_files_only = a.offline, .progress = progress});
        model = std::make_unique<WhisperModel>(folder, mo);
    } catch (const std::exception& e) {
        err << "tellwise-transcribe: cannot load the model: " << e.what() << "\n";
        return 2;
    }

    TranscribeOptions options;
    options.language = a.language;
    options.beam_size = a.beam_size;
    options.max_new_tokens = a.max_new_tokens;
    options.vad_filter = a.vad;

    // Becomes 1 when a file fails and is not reset, so a later success doesn't hide the failure.
    int status = 0;
    for (const auto& file : a.files) {
        try {
            // A file is read piece by piece, once per pass, so an hour of it
            // needs no more memory than a minute; a pipe can be read only
            // once, so it is held whole.
            std::optional<AudioFileSource> source;
            std::vector<float> whole;
            std::error_code ec;
            // The error_code form doesn't throw: a path that is missing or can't be examined
            // counts as not regular and goes to the whole-file read.
            if (std::filesystem::is_regular_file(file, ec))
                source.emplace(file);
            else
                whole = AudioFile::read_16k_mono(file);
            // The source and the buffer are declared before the transcription, so they are
            // destroyed after it and stay valid while next() is called.
            auto transcription = source ? model->transcribe(*source, options) : model->transcribe(whole, options);
            const double duration = transcription.info().duration;
            // Gathered in full because the formatter takes the whole list; a file that fails
            // midway therefore writes no part of its transcript.
            std::vector<WhisperSegment> segments;
            // The minimum also keeps a zero duration away from the division below.
            const bool progress = !a.quiet && duration >= PROGRESS_MIN_SECONDS;
            while (auto s = transcription.next()) {
                if (progress) {
                    // A segment ending at 60.4 s in a 60.0 s file would show 101%, so the end is
                    // capped at the duration.
                    const double done = std::min(s->end, duration);
                    const std::string line = fmt::format("{}: {:.0f}% ({:.1f} of {:.1f} s)", file,
                                                         100.0 * done / duration, done, duration);
                    err << (err_is_terminal ? "\r" + line : line + "\n") << std::flush;
                }
                segments.push_back(std::move(*s));
            }
            if (progress && err_is_terminal) err << "\n";
            const std::string text = TranscriptFormatter::format(a.format, transcription.info(), segments);
            if (a.output_dir.empty()) {
                out << text << std::flush;
            } else {
                // Only the last extension is replaced: "talks/a.b.mp3" as SRT becomes "a.b.srt" in
                // the output folder.
                const auto path = std::filesystem::path(a.output_dir) /
                                  (std::filesystem::path(file).stem().string() + "." + TranscriptFormatter::extension(a.format));
                std::filesystem::create_directories(a.output_dir);
                std::ofstream f(path, std::ios::binary | std::ios::trunc);
                f << text;
                if (!f) throw std::runtime_error(fmt::format("cannot write '{}'", path.string()));
            }
        } catch (const std::exception& e) {
            err << "tellwise-transcribe: " << e.what() << "\n";
            status = 1;
        }
    }
    return status;
}

}  // namespace tellwise
