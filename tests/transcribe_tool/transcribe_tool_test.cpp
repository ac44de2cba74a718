// tellwise-transcribe: the reference's recorded output reproduced through
// the real executable (float32, voice filter on and off), audio files of
// every kind, the output forms, and clear failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "support/test_support.h"
#include "transcribe_tool/audio_file.h"
#include "transcribe_tool/transcript_formatter.h"

using namespace tellwise;
using namespace tellwise::test;
namespace fs = std::filesystem;

namespace {

fs::path whisper_dir() { return shared_dir() / "whisper"; }
fs::path tiny_model() { return whisper_dir() / "models" / "tiny-test"; }

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test would go on. The argument is evaluated twice,
// so it should have no side effects.
#define REQUIRE_PATH(p) \
    if (!fs::exists(p)) GTEST_SKIP() << "fixture missing: " << (p).string()

nlohmann::json load_json(const fs::path& p) { return nlohmann::json::parse(read_file(p)); }

// One row per setting of the voice filter; the flag picks both the command line and the recorded
// results to compare with.
struct CliRun {
    std::string name;
    bool vad;
};
TELLWISE_PRINT_ROW_BY_NAME(CliRun)

class TranscribeCli : public ::testing::TestWithParam<CliRun> {};

// Every golden recording (and the long ones) in one run of the tool.
TEST_P(TranscribeCli, JsonReproducesTheReference) {
    REQUIRE_PATH(tiny_model());
    const bool vad = GetParam().vad;
    // The filter's model is looked for beside the program, and only the row that uses the filter
    // needs it.
    if (vad) REQUIRE_PATH(helper_program("resources/models/silero_vad_v6.bin"));
    const auto golden = load_json(whisper_dir() / "golden" / (vad ? "transcribe_vad_detect.json" : "transcribe_novad_detect.json"));
    const auto long_golden = load_json(whisper_dir() / "golden" / "long" / "reference_float32.json");
    // One thread and float32 keep the arithmetic as repeatable as possible, which the narrow
    // tolerances below depend on.
    std::vector<std::string> argv = {helper_program("tellwise-transcribe").string(), "--model", tiny_model().string(),
                                     "--format", "json", "--compute-type", "float32", "--threads", "1", "--quiet"};
    if (!vad) argv.push_back("--no-vad");
    // Filled in step with argv: the tool prints one JSON line per input in the order given, so
    // line i belongs to expected[i].
    std::vector<std::pair<std::string, nlohmann::json>> expected;
    for (const auto& [id, r] : golden["results"].items()) {
        argv.push_back((whisper_dir() / "golden" / "wav" / (id + ".wav")).string());
        expected.emplace_back(id, r);
    }
    for (const auto& [id, r] : long_golden.items()) {
        argv.push_back((whisper_dir() / "golden" / "long" / "wav" / (id + ".wav")).string());
        // The long recordings keep both variants in one file under "vad" and "novad", while the
        // short ones have a file for each variant.
        expected.emplace_back(id, r[vad ? "vad" : "novad"]);
    }
    const ProcessResult p = run_process(argv, {}, std::chrono::seconds(600));
    ASSERT_EQ(p.exit_code, 0) << p.err;
    const auto lines = split_lines(p.out);
    // This has to be an ASSERT, since the loop uses each line's index to reach into expected.
    ASSERT_EQ(lines.size(), expected.size()) << p.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& [id, want] = expected[i];
        SCOPED_TRACE(id);
        const auto got = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(got["language"], want["language"]);
        EXPECT_NEAR(got["duration"].get<double>(), want["duration"].get<double>(), 1e-6);
        // Stops here on a different count, because indexing a const JSON array past its end is
        // undefined.
        ASSERT_EQ(got["segments"].size(), want["segments"].size());
        for (std::size_t k = 0; k < got["segments"].size(); ++k) {
            const auto& g = got["segments"][k];
            const auto& w = want["segments"][k];
            EXPECT_EQ(g["id"], w["id"]);
            EXPECT_EQ(g["seek"], w["seek"]);
            EXPECT_EQ(g["text"], w["text"]);
            // Text and tokens must match exactly, while times and scores get a tolerance: a
            // different token is a different decoding, a last-digit difference in a probability is
            // not.
            EXPECT_EQ(g["tokens"], w["tokens"]);
            EXPECT_NEAR(g["start"].get<double>(), w["start"].get<double>(), 0.005);
            EXPECT_NEAR(g["end"].get<double>(), w["end"].get<double>(), 0.005);
            EXPECT_NEAR(g["avg_logprob"].get<double>(), w["avg_logprob"].get<double>(), 2.5e-4);
            EXPECT_NEAR(g["no_speech_prob"].get<double>(), w["no_speech_prob"].get<double>(), 1e-4);
            EXPECT_NEAR(g["compression_ratio"].get<double>(), w["compression_ratio"].get<double>(), 1e-9);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VoiceFilter, TranscribeCli, ::testing::Values(CliRun{"vad", true}, CliRun{"novad", false}),
                         [](const auto& info) { return info.param.name; });

// An OpenMP environment variable and the value that can make a thread team smaller than the
// program asks for.
struct OpenmpLimit {
    std::string name;
    std::string variable, value;
};
TELLWISE_PRINT_ROW_BY_NAME(OpenmpLimit)

class TranscribeUnderOpenmpLimits : public ::testing::TestWithParam<OpenmpLimit> {};

// The products are laid out for the threads asked for; a team that comes
// smaller (a thread limit, a dynamic team) used to give another sentence.
TEST_P(TranscribeUnderOpenmpLimits, GiveTheSameText) {
    REQUIRE_PATH(tiny_model());
    // Four threads are asked for so that limits of one and two both really cut the team.
    const std::vector<std::string> argv = {helper_program("tellwise-transcribe").string(), "--model",
                                           tiny_model().string(), "--threads", "4", "--quiet",
                                           (whisper_dir() / "golden" / "wav" / "s01.wav").string(),
                                           (whisper_dir() / "golden" / "wav" / "s02.wav").string()};
    // The baseline clears both variables, so a limit set on the machine cannot shrink this team as
    // well and make the comparison meaningless.
    const ProcessResult free_run = run_process(argv, {{"OMP_THREAD_LIMIT", std::nullopt}, {"OMP_DYNAMIC", std::nullopt}},
                                               std::chrono::seconds(300));
    ASSERT_EQ(free_run.exit_code, 0) << free_run.err;
    // Pinning the sentences themselves keeps two runs that are wrong in the same way from passing
    // as equal.
    ASSERT_EQ(free_run.out, "Hello world.\nThe quick brown fox jumps over the lazy dog.\n");
    const ProcessResult limited = run_process(argv, {{GetParam().variable, GetParam().value}}, std::chrono::seconds(300));
    ASSERT_EQ(limited.exit_code, 0) << limited.err;
    EXPECT_EQ(limited.out, free_run.out);
}

INSTANTIATE_TEST_SUITE_P(Settings, TranscribeUnderOpenmpLimits,
                         ::testing::Values(OpenmpLimit{"OneThread", "OMP_THREAD_LIMIT", "1"},
                                           OpenmpLimit{"TwoThreads", "OMP_THREAD_LIMIT", "2"},
                                           OpenmpLimit{"DynamicTeams", "OMP_DYNAMIC", "true"}),
                         [](const auto& info) { return info.param.name; });

// One file to write and read back; format is libsndfile's container and sample encoding joined by
// a bitwise or.
struct AudioCase {
    std::string name;
    std::string file;
    int format;
    int rate;
    int channels;
};
TELLWISE_PRINT_ROW_BY_NAME(AudioCase)

class AudioFiles : public ::testing::TestWithParam<AudioCase> {};

// One second of a 440 Hz tone at amplitude 0.5 in every format and layout
// reads back as one second of 16 kHz mono at the same level.
TEST_P(AudioFiles, ReadAs16kMono) {
    const auto& c = GetParam();
    TempDir t;
    const fs::path path = t / c.file;
    SF_INFO info{};
    info.samplerate = c.rate;
    info.channels = c.channels;
    info.format = c.format;
    // Support for a format such as MP3 depends on how libsndfile was built, so a missing encoder
    // skips the row.
    if (!sf_format_check(&info)) GTEST_SKIP() << "this libsndfile cannot write " << c.name;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // Samples are interleaved: one second of 44.1 kHz stereo takes 88,200 floats, and channel 1 of
    // frame 1 sits at index 1 * 2 + 1 = 3. Every channel gets the same tone, so mixing down to
    // mono leaves the level unchanged.
    std::vector<float> frames(static_cast<std::size_t>(c.rate) * c.channels);
    for (int i = 0; i < c.rate; ++i)
        for (int ch = 0; ch < c.channels; ++ch)
            frames[static_cast<std::size_t>(i) * c.channels + ch] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * i / c.rate);
    sf_writef_float(f, frames.data(), c.rate);
    // Closing writes out what is still buffered and completes the header, so it must come before
    // the file is read.
    sf_close(f);

    const auto audio = AudioFile::read_16k_mono(path);
    EXPECT_NEAR(static_cast<double>(audio.size()), 16000.0, 1200.0);  // lossy codecs pad a little
    double sum = 0.0;
    // Only the middle 12,000 samples are measured, away from codec padding and the resampler's
    // edges. A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The size check
    // above already asks for at least 14,800 samples, so a passing clip fills the whole range and
    // dividing by 12,000 is right.
    for (std::size_t i = 2000; i < 14000 && i < audio.size(); ++i) sum += static_cast<double>(audio[i]) * audio[i];
    EXPECT_NEAR(std::sqrt(sum / 12000.0), 0.5 / std::sqrt(2.0), 0.03);

    // Resampled block by block, the samples are those of resampling the
    // whole decoded file at once, whatever pieces they are read in, on every
    // pass.
    std::vector<float> mono;
    {
        // The reference is decoded here with libsndfile directly, so it does not depend on the
        // block reading under test. For reading, SF_INFO starts zeroed and sf_open fills in the
        // channel count.
        SF_INFO in{};
        SNDFILE* r = sf_open(path.c_str(), SFM_READ, &in);
        ASSERT_NE(r, nullptr);
        std::vector<float> block(static_cast<std::size_t>(in.channels) * 1000);
        // sf_readf_float counts frames, not floats, so the block holds 1000 times the channel
        // count; the last block may be shorter and 0 ends the loop.
        for (sf_count_t n; (n = sf_readf_float(r, block.data(), 1000)) > 0;)
            for (sf_count_t i = 0; i < n; ++i) {
                float sum_channels = 0.0f;
                for (int ch = 0; ch < in.channels; ++ch) sum_channels += block[static_cast<std::size_t>(i) * in.channels + ch];
                // The channels are averaged and not summed, which keeps two equal channels at
                // their own level.
                mono.push_back(sum_channels / static_cast<float>(in.channels));
            }
        sf_close(r);
    }
    // A file already at the target rate is compared with the plain mono mix. The equality that
    // follows is exact, float for float, so block-wise resampling must carry its state across
    // block borders without any rounding difference.
    const auto at_once = c.rate == AudioFile::TARGET_RATE ? mono : AudioFile::resample(mono, c.rate);
    EXPECT_EQ(audio, at_once);
    AudioFileSource source(path);
    // One sample at a time, an odd size that falls out of step with round block lengths, and
    // 1,048,576, which is more than the whole clip. The same source serves all three, so rewind
    // must also clear whatever resampling state the previous pass left.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{997}, std::size_t{1} << 20}) {
        SCOPED_TRACE(piece);
        source.rewind();
        // The buffer's size is the amount asked for; a read may return fewer, so only the first n
        // samples are kept, and 0 means the end.
        std::vector<float> got, buffer(piece);
        while (const std::size_t n = source.read(buffer)) got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        EXPECT_EQ(got, at_once);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AudioFiles,
    ::testing::Values(AudioCase{"wav_int16_stereo_44k", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2},
                      AudioCase{"wav_float_16k", "b.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 1},
                      AudioCase{"flac_48k", "c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1},
                      AudioCase{"ogg_vorbis_22k_stereo", "d.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 2},
                      AudioCase{"mp3_44k", "e.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1}),
    [](const auto& info) { return info.param.name; });

// The content starts with the RIFF and WAVE marks but has no valid chunk after them, so it looks
// like a WAV file until it is parsed.
TEST(AudioFiles, UnreadableFileNamesItself) {
    TempDir t;
    write_file(t / "noise.wav", "RIFF....WAVEnot really");
    try {
        AudioFile::read_16k_mono(t / "noise.wav");
        // Reached only when nothing was thrown; an exception of another type is not caught here
        // and fails the test by itself.
        FAIL() << "read a broken file";
    } catch (const AudioFileError& e) {
        EXPECT_NE(std::string(e.what()).find("noise.wav"), std::string::npos) << e.what();
    }
}

// A 16-bit mono WAV of `frames` samples of a tone whose header states
// `rate` (written at 8 kHz, then the header's rate fields rewritten, as a
// damaged or hostile file would have them).
void write_wav_claiming_rate(const fs::path& path, int frames, std::uint32_t rate) {
    // The file is first written at an ordinary rate so that libsndfile produces a well-formed
    // header, and only the stated rate changes afterwards. The helper returns void because the
    // ASSERT macros need that.
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> tone(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) tone[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.2f * static_cast<float>(i));
    sf_writef_float(f, tone.data(), frames);
    sf_close(f);
    std::string bytes = read_file(path);
    // The offsets below hold only when the fmt chunk comes first. It starts at byte 12 with an
    // 8-byte chunk header, so its body starts at 20, with the sample rate at 24 and the byte rate
    // at 28.
    ASSERT_EQ(bytes.substr(12, 4), "fmt ");
    // Mono 16-bit audio has 2 bytes per frame. At a claimed 1000 Hz that is 2000 bytes a second,
    // which keeps the two header fields consistent with each other.
    const std::uint32_t byte_rate = rate * 2;
    std::memcpy(bytes.data() + 24, &rate, 4);
    std::memcpy(bytes.data() + 28, &byte_rate, 4);
    write_file(path, bytes);
}

// A rate to claim in the header and whether the reader should take it.
struct RateCase {
    std::string name;
    std::uint32_t rate;
    bool accepted;
};
TELLWISE_PRINT_ROW_BY_NAME(RateCase)

class SampleRates : public ::testing::TestWithParam<RateCase> {};

// A header's rate decides how many 16 kHz samples a file becomes: 2,000
// samples "at 1 Hz" would be 9 hours. Rates no recorder writes are refused
// by name before anything is decoded.
TEST_P(SampleRates, OutsideTheUsableRangeAreRefusedByName) {
    const auto& c = GetParam();
    TempDir t;
    const fs::path path = t / "claims.wav";
    write_wav_claiming_rate(path, 2000, c.rate);
    if (c.accepted) {
        const auto audio = AudioFile::read_16k_mono(path);
        // The 2,000 samples become 32,000 at a claimed 1000 Hz and about 83 at 384,000 Hz; the
        // margin of 64 leaves room for the resampler's handling of the ends.
        EXPECT_NEAR(static_cast<double>(audio.size()), 2000.0 * AudioFile::TARGET_RATE / c.rate, 64.0);
        return;
    }
    try {
        const auto audio = AudioFile::read_16k_mono(path);
        FAIL() << "read " << audio.size() << " samples from a header claiming " << c.rate << " Hz";
    } catch (const AudioFileError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("claims.wav"), std::string::npos) << m;
        // The message has to give the claimed rate and both limits, so changing the accepted range
        // means changing this text and the rows below.
        EXPECT_NE(m.find(fmt::format("sample rate, {} Hz, is outside 1000 to 384000 Hz", c.rate)), std::string::npos) << m;
    }
}

// Each limit is tried on both sides: 1000 and 384000 are themselves accepted, 999 and 384001 are
// not.
INSTANTIATE_TEST_SUITE_P(Headers, SampleRates,
                         ::testing::Values(RateCase{"one_hertz", 1, false}, RateCase{"just_below", 999, false},
                                           RateCase{"lowest_taken", 1000, true}, RateCase{"highest_taken", 384000, true},
                                           RateCase{"just_above", 384001, false}),
                         [](const auto& info) { return info.param.name; });

// More than a day of (silent, so tiny) FLAC is refused from its header,
// before a sample is decoded.
TEST(AudioFiles, LongerThanADayIsRefusedBeforeDecoding) {
    TempDir t;
    const fs::path path = t / "day.flac";
    SF_INFO info{};
    // The lowest accepted rate needs the fewest samples to fill a day, and at the same time keeps
    // the rate check from refusing the file first.
    info.samplerate = AudioFile::MIN_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // One block of about a million zero samples is written again and again, so the whole day is
    // never held in memory.
    const std::vector<short> silence(1 << 20, 0);
    // A minute over the limit. At 1000 Hz, 24 hours and 60 seconds come to 86,460,000 frames,
    // which takes 83 writes.
    const sf_count_t frames = (AudioFile::MAX_SECONDS + 60) * AudioFile::MIN_RATE;
    for (sf_count_t done = 0; done < frames;) {
        // The last write is cut to what remains, so the file has exactly the intended length.
        const sf_count_t n = std::min<sf_count_t>(static_cast<sf_count_t>(silence.size()), frames - done);
        ASSERT_EQ(sf_writef_short(f, silence.data(), n), n);
        done += n;
    }
    // The FLAC encoder knows the total number of samples only at the end and puts it into the
    // header on closing; the refusal relies on that number.
    sf_close(f);
    try {
        // Constructing the source must already throw; no read is ever asked for.
        AudioFileSource source(path);
        FAIL() << "opened more than a day of audio";
    } catch (const AudioFileError& e) {
        EXPECT_NE(std::string(e.what()).find("day.flac': it is longer than 24 hours"), std::string::npos) << e.what();
    }
}

// Input shared by the format tests. The second segment starts past an hour, so 3661.5 s must print
// as 01:01:01.500. Its end, 3662.0049 s, tells rounding from truncation: rounded to milliseconds
// it is 3662.005, truncated it would be 3662.004.
std::vector<WhisperSegment> two_segments() {
    WhisperSegment a;
    a.id = 1, a.start = 0.0, a.end = 2.4, a.text = " Hello world.", a.tokens = {50364, 2425, 1002, 13, 50484};
    a.avg_logprob = -0.12, a.compression_ratio = 1.1, a.no_speech_prob = 0.01;
    // A copy, so the second segment has the first one's tokens and scores, and only its id, times
    // and text differ.
    WhisperSegment b = a;
    b.id = 2, b.start = 3661.5, b.end = 3662.0049, b.text = " Again.";
    return {a, b};
}

struct FormatCase {
    std::string name;
    TranscriptFormat format;
    std::string expected;
};
TELLWISE_PRINT_ROW_BY_NAME(FormatCase)

class Formats : public ::testing::TestWithParam<FormatCase> {};

// Whole outputs are compared, down to the blank line after the last cue, since subtitle readers
// use blank lines to separate cues.
TEST_P(Formats, WriteTheExpectedText) {
    TranscriptionInfo info;
    info.language = "en", info.language_probability = 0.97, info.duration = 3.2;
    EXPECT_EQ(TranscriptFormatter::format(GetParam().format, info, two_segments()), GetParam().expected);
}

// All three forms drop the space each segment's text starts with. SRT numbers its cues and puts a
// comma before the milliseconds; VTT has a header line, no numbers here, and a dot.
INSTANTIATE_TEST_SUITE_P(
    Texts, Formats,
    ::testing::Values(
        FormatCase{"txt", TranscriptFormat::TXT, "Hello world.\nAgain.\n"},
        FormatCase{"srt", TranscriptFormat::SRT,
                   "1\n00:00:00,000 --> 00:00:02,400\nHello world.\n\n2\n01:01:01,500 --> 01:01:02,005\nAgain.\n\n"},
        FormatCase{"vtt", TranscriptFormat::VTT,
                   "WEBVTT\n\n00:00:00.000 --> 00:00:02.400\nHello world.\n\n01:01:01.500 --> 01:01:02.005\nAgain.\n\n"}),
    [](const auto& info) { return info.param.name; });

// Unlike the subtitle and text forms, JSON keeps a segment's text as decoded, leading space
// included, so joining the segments gives back the spacing between them.
TEST(Formats, JsonCarriesTheReferenceFields) {
    TranscriptionInfo info;
    info.language = "en", info.language_probability = 0.97, info.duration = 3.2, info.duration_after_vad = 3.0;
    const auto j = nlohmann::json::parse(TranscriptFormatter::json(info, two_segments()));
    EXPECT_EQ(j["language"], "en");
    EXPECT_EQ(j["language_probability"], 0.97);
    EXPECT_EQ(j["duration"], 3.2);
    ASSERT_EQ(j["segments"].size(), 2u);
    const auto& s = j["segments"][0];
    // Only the presence of these keys is checked here; "seek" and "temperature" are never set by
    // two_segments, so they must be written even when nobody filled them in.
    for (const char* key : {"id", "seek", "start", "end", "text", "tokens", "avg_logprob", "compression_ratio",
                            "no_speech_prob", "temperature"})
        EXPECT_TRUE(s.contains(key)) << key;
    EXPECT_EQ(s["text"], " Hello world.");
    EXPECT_EQ(s["end"], 2.4);
    EXPECT_EQ(j["segments"][1]["end"], 3662.005);  // rounded to milliseconds
}

// Arguments, the exit code they should lead to, and a piece of the error output that must name the
// cause.
struct FailureCase {
    std::string name;
    std::vector<std::string> args;  // after the program name; MODEL and BAD are replaced
    int exit_code;
    std::string message;
};
TELLWISE_PRINT_ROW_BY_NAME(FailureCase)

class Failures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ExitNonZeroWithAClearMessage) {
    REQUIRE_PATH(tiny_model());
    TempDir t;
    write_file(t / "broken.wav", "not audio at all");
    fs::create_directories(t / "empty_model");
    std::vector<std::string> argv = {helper_program("tellwise-transcribe").string()};
    // The table is built before any temporary folder exists, so words such as BAD or GOOD stand
    // for paths filled in here. Only a whole argument is replaced; options and values such as "xx"
    // pass through unchanged. The copy taken by the loop leaves the table as it was.
    for (auto a : GetParam().args) {
        if (a == "MODEL") a = tiny_model().string();
        if (a == "BAD") a = (t / "broken.wav").string();
        // This file is deliberately never created.
        if (a == "MISSING") a = (t / "missing.flac").string();
        if (a == "EMPTY_MODEL") a = (t / "empty_model").string();
        if (a == "GOOD") a = (whisper_dir() / "golden" / "wav" / "s01.wav").string();
        if (a == "ONE_HZ") {
            a = (t / "one_hz.wav").string();
            // Here the word has already been replaced by the path, which is where the file is then
            // written.
            write_wav_claiming_rate(a, 2000, 1);
        }
        argv.push_back(a);
    }
    const ProcessResult p = run_process(argv, {}, std::chrono::seconds(120));
    EXPECT_EQ(p.exit_code, GetParam().exit_code) << p.err;
    EXPECT_NE(p.err.find(GetParam().message), std::string::npos) << p.err;
}

// In these rows 2 goes with a bad option or a model that cannot be loaded. 1 goes with an input
// that could not be transcribed, even if another input was fine, and with an unknown language.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailureCase{"unreadable_file_others_still_done", {"--model", "MODEL", "BAD", "GOOD"}, 1, "broken.wav"},
        FailureCase{"missing_file", {"--model", "MODEL", "MISSING"}, 1, "missing.flac"},
        FailureCase{"header_claiming_one_hertz_others_still_done", {"--model", "MODEL", "ONE_HZ", "GOOD"}, 1,
                    "one_hz.wav': its sample rate, 1 Hz, is outside 1000 to 384000 Hz"},
        FailureCase{"missing_model_folder", {"--model", "/nonexistent", "GOOD"}, 2,
                    "The model folder '/nonexistent' does not exist"},
        FailureCase{"model_folder_without_model", {"--model", "EMPTY_MODEL", "GOOD"}, 2, "model.bin is missing"},
        FailureCase{"unusable_compute_type", {"--model", "MODEL", "--compute-type", "float16", "GOOD"}, 2,
                    "Unsupported compute type"},
        FailureCase{"unknown_language", {"--model", "MODEL", "--language", "xx", "GOOD"}, 1, "unknown language \"xx\""},
        FailureCase{"no_model", {"GOOD"}, 2, "--model is required"},
        FailureCase{"bad_beam_size", {"--model", "MODEL", "--beam-size", "zero", "GOOD"}, 2, "--beam-size"},
        FailureCase{"negative_token_limit", {"--model", "MODEL", "--max-new-tokens", "-3", "GOOD"}, 2, "--max-new-tokens"},
        FailureCase{"unknown_format", {"--model", "MODEL", "--format", "docx", "GOOD"}, 2, "unknown format 'docx'"}),
    [](const auto& info) { return info.param.name; });

// The token limit caps every window's decoding: s01 needs more
// than four tokens, and with the limit no segment holds more.
TEST(TranscribeCliOutput, MaxNewTokensCapsEachWindow) {
    REQUIRE_PATH(tiny_model());
    const auto wav = (whisper_dir() / "golden" / "wav" / "s01.wav").string();
    // Runs the tool on s01 with extra options and returns the number of tokens summed over all
    // segments. It checks with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    auto tokens = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = {helper_program("tellwise-transcribe").string(), "--model", tiny_model().string(),
                                         "--format", "json", "--no-vad", "--beam-size", "1", "-q"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(wav);
        const ProcessResult p = run_process(argv, {}, std::chrono::seconds(120));
        EXPECT_EQ(p.exit_code, 0) << p.err;
        std::size_t n = 0;
        const auto reply = nlohmann::json::parse(p.out);
        for (const auto& s : reply.at("segments")) n += s.at("tokens").size();
        return n;
    };
    // Shows first that the recording goes past four tokens without a limit; otherwise the capped
    // run would prove nothing.
    ASSERT_GT(tokens({}), 4u);
    EXPECT_LE(tokens({"--max-new-tokens", "4"}), 4u);
    // An empty transcript would also satisfy the upper bound, so some tokens must remain.
    EXPECT_GT(tokens({"--max-new-tokens", "4"}), 0u);
}

// The output folder is not created beforehand, so the tool has to make it. The file takes the
// input's name with the format as its extension: s01.wav gives s01.srt, which begins with cue
// number 1.
TEST(TranscribeCliOutput, WritesOneFilePerInputIntoTheOutputFolder) {
    REQUIRE_PATH(tiny_model());
    TempDir t;
    const ProcessResult p = run_process({helper_program("tellwise-transcribe").string(), "--model", tiny_model().string(),
                                         "--format", "srt", "--output-dir", (t / "out").string(),
                                         (whisper_dir() / "golden" / "wav" / "s01.wav").string()},
                                        {}, std::chrono::seconds(120));
    ASSERT_EQ(p.exit_code, 0) << p.err;
    EXPECT_EQ(read_file(t / "out" / "s01.srt").substr(0, 2), "1\n");
}

}  // namespace
