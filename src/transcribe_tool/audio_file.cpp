/*
 * Decodes a sound file into 16 kHz mono floats, either as a stream or whole. AudioFileSource keeps
 * one open pass in a Reader; each refill takes a block of frames from libsndfile, averages the
 * channels, runs the result through soxr unless the file is already at 16 kHz, and parks it in a
 * pending buffer from which callers are served. AudioFile::read_16k_mono drains such a source into
 * one vector, while AudioFile::resample converts samples already in memory and touches no file.
 * Failures surface as AudioFileError.
 */
#include "transcribe_tool/audio_file.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <sndfile.h>
#include <soxr.h>

namespace tellwise {
namespace {

constexpr sf_count_t BLOCK_FRAMES = 4096;
// 86,400 s at 16,000 samples each is 1,382,400,000 samples, counted after resampling.
constexpr long long MAX_SAMPLES = AudioFile::MAX_SECONDS * AudioFile::TARGET_RATE;

}  // namespace

// One open pass over the file: libsndfile's handle and the resampler's
// state, with the samples resampled but not yet handed out.
struct AudioFileSource::Reader {
    SNDFILE* file = nullptr;
    // Zeroed because sf_open expects a cleared format field when it opens a file for reading.
    SF_INFO info{};
    soxr_t resampler = nullptr;
    std::vector<float> block;    // interleaved frames from the file
    std::vector<float> mono;     // the block mixed down
    std::vector<float> pending;  // 16 kHz samples not yet handed out
    std::size_t pending_at = 0;
    // file_done means the file has no more frames; flushed means the resampler has also given up
    // its tail, so nothing will refill pending.
    bool file_done = false, flushed = false;
    long long delivered = 0;

    // Also cleans up a Reader that rewind abandons by throwing halfway, hence the null checks.
    ~Reader() {
        if (resampler) soxr_delete(resampler);
        if (file) sf_close(file);
    }
};

AudioFileSource::AudioFileSource(const std::filesystem::path& path) : path_(path) {
    rewind();
}
// Defined here because unique_ptr needs the complete Reader type to delete it.
AudioFileSource::~AudioFileSource() = default;

int AudioFileSource::file_rate() const {
    return reader_->info.samplerate;
}
int AudioFileSource::file_channels() const {
    return reader_->info.channels;
}
// An estimate from the header: 441,000 frames at 44,100 Hz come to 160,000. The division is sound
// because rewind has refused rates of zero or less.
std::size_t AudioFileSource::expected_samples() const {
    const auto& info = reader_->info;
    return static_cast<std::size_t>(static_cast<double>(info.frames) * AudioFile::TARGET_RATE / info.samplerate);
}

void AudioFileSource::rewind() {
    // Opened afresh: some codecs seek back only roughly.
    reader_.reset();
    auto r = std::make_unique<Reader>();
    r->file = sf_open(path_.c_str(), SFM_READ, &r->info);
    // With no handle to ask, sf_strerror(nullptr) gives the reason the open failed.
    if (!r->file) throw AudioFileError(fmt::format("cannot read '{}': {}", path_.string(), sf_strerror(nullptr)));
    const SF_INFO& info = r->info;
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0)
        throw AudioFileError(fmt::format("cannot read '{}': no audio stream", path_.string()));
    if (info.samplerate < AudioFile::MIN_RATE || info.samplerate > AudioFile::MAX_RATE)
        throw AudioFileError(fmt::format("cannot read '{}': its sample rate, {} Hz, is outside {} to {} Hz",
                                         path_.string(), info.samplerate, AudioFile::MIN_RATE, AudioFile::MAX_RATE));
    // Formats that know their length are refused before any decoding.
    if (info.frames / info.samplerate > AudioFile::MAX_SECONDS)
        throw AudioFileError(
            fmt::format("cannot read '{}': it is longer than {} hours", path_.string(), AudioFile::MAX_SECONDS / 3600));
    if (info.samplerate != AudioFile::TARGET_RATE) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        r->resampler = soxr_create(info.samplerate, AudioFile::TARGET_RATE, 1, &err, &io, &quality, nullptr);
        if (err) throw AudioFileError(fmt::format("cannot resample '{}': {}", path_.string(), err));
    }
    r->block.resize(static_cast<std::size_t>(BLOCK_FRAMES) * info.channels);
    // Installed only once every check has passed, so reader_ never holds a half-built pass.
    reader_ = std::move(r);
}

// Fills out completely unless the audio ends first; a short count marks the end, and calls after
// that return 0.
std::size_t AudioFileSource::read(std::span<float> out) {
    Reader& r = *reader_;
    std::size_t filled = 0;
    while (filled < out.size()) {
        if (r.pending_at < r.pending.size()) {
            const std::size_t n = std::min(out.size() - filled, r.pending.size() - r.pending_at);
            std::copy_n(r.pending.begin() + static_cast<std::ptrdiff_t>(r.pending_at), n, out.begin() + filled);
            r.pending_at += n;
            filled += n;
            continue;
        }
        r.pending.clear();
        r.pending_at = 0;
        if (r.flushed) break;
        const int channels = r.info.channels;
        sf_count_t frames = 0;
        if (!r.file_done) {
            frames = sf_readf_float(r.file, r.block.data(), BLOCK_FRAMES);
            if (frames <= 0) {
                // Zero frames can mean the end or a decoding failure; only the error code tells
                // them apart.
                if (sf_error(r.file) != SF_ERR_NO_ERROR)
                    throw AudioFileError(fmt::format("cannot read '{}': {}", path_.string(), sf_strerror(r.file)));
                r.file_done = true;
                // The pass goes on with an empty block, so that the resampler still gets its
                // draining call below.
                frames = 0;
            }
        }
        r.mono.resize(static_cast<std::size_t>(frames));
        for (sf_count_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += r.block[static_cast<std::size_t>(i) * channels + c];
            const float s = sum / static_cast<float>(channels);
            // A float file can hold NaN or infinity, which the resampling filter would smear over
            // neighbouring samples.
            r.mono[static_cast<std::size_t>(i)] = std::isfinite(s) ? s : 0.0f;
        }
        if (!r.resampler) {
            // Swapping passes the block on without a copy and leaves the emptied buffer to mono
            // for reuse.
            r.pending.swap(r.mono);
            if (r.file_done) r.flushed = true;
        } else {
            // Room for this block's output and what the filter still holds;
            // more calls if it keeps some input back all the same.
            const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) *
                                                                        AudioFile::TARGET_RATE / r.info.samplerate)) +
                                     4096;
            std::size_t consumed = 0, done = 0;
            // A null input tells soxr that the input has ended. For a 4096-frame block at 44,100
            // Hz, room is 1487 + 4096 = 5583 samples.
            do {
                r.pending.resize(done + room);
                std::size_t used = 0, made = 0;
                const soxr_error_t err =
                    soxr_process(r.resampler, r.file_done ? nullptr : r.mono.data() + consumed,
                                 r.mono.size() - consumed, &used, r.pending.data() + done, room, &made);
                if (err) throw AudioFileError(fmt::format("cannot resample '{}': {}", path_.string(), err));
                consumed += used;
                done += made;
                // Without progress either way the loop would never end.
                if (used == 0 && made == 0) break;
            } while (consumed < r.mono.size());
            r.pending.resize(done);
            // At the end the filter drains over as many calls as it needs.
            if (r.file_done && done == 0) r.flushed = true;
        }
        r.delivered += static_cast<long long>(r.pending.size());
        // Counts what was really decoded, so a header that understates its length doesn't get past
        // the limit. It throws before the block is handed out.
        if (r.delivered > MAX_SAMPLES)
            throw AudioFileError(fmt::format("cannot read '{}': it is longer than {} hours", path_.string(),
                                             AudioFile::MAX_SECONDS / 3600));
    }
    return filled;
}

std::vector<float> AudioFile::read_16k_mono(const std::filesystem::path& path) {
    AudioFileSource source(path);
    std::vector<float> audio;
    // Reserved up to half an hour: a header's length is only a claim.
    audio.reserve(std::min<std::size_t>(source.expected_samples() + 64, 30 * 60 * TARGET_RATE));
    std::vector<float> piece(1 << 16);
    // piece is never empty, so a count of 0 can only mean the end.
    while (const std::size_t n = source.read(piece))
        audio.insert(audio.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    return audio;
}

// The rate must be positive, as the output length is divided by it.
std::vector<float> AudioFile::resample(const std::vector<float>& samples, double rate) {
    if (samples.empty() || rate == TARGET_RATE) return samples;
    // Rounded up with 16 to spare: 48,000 samples at 48,000 Hz get room for 16,016, later trimmed
    // to what soxr wrote.
    const auto out_len =
        static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) * TARGET_RATE / rate)) + 16;
    std::vector<float> out(out_len);
    std::size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t err = soxr_oneshot(rate, TARGET_RATE, 1, samples.data(), samples.size(), nullptr, out.data(),
                                          out.size(), &done, &io, &quality, nullptr);
    if (err) throw AudioFileError(fmt::format("resampling failed: {}", err));
    out.resize(done);
    return out;
}

}  // namespace tellwise
