/*
 * Decodes a sound file into one vector of mono float samples at 16 kHz. read_16k_mono averages the
 * channels block by block, silences non-finite samples and calls resample only when the file's
 * rate differs. Errors reported by either library surface as AudioFileError.
 */
#include "transcribe_tool/audio_file.h"

#include <cmath>

#include <fmt/format.h>
#include <sndfile.h>
#include <soxr.h>

namespace tellwise {

std::vector<float> AudioFile::read_16k_mono(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw AudioFileError(fmt::format("cannot read '{}': {}", path.string(), sf_strerror(nullptr)));
    // Closes the handle on every way out, including the throws below.
    struct Closer {
        SNDFILE* f;
        ~Closer() { sf_close(f); }
    } closer{f};
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0)
        throw AudioFileError(fmt::format("cannot read '{}': no audio stream", path.string()));
    // Some formats report no length; read in blocks until the end.
    std::vector<float> mono;
    std::vector<float> block(static_cast<std::size_t>(4096) * info.channels);
    for (;;) {
        // Counts here are frames, so the block holds 4096 times the channel count. Zero or less
        // ends the loop, and sf_error below tells a failure from a normal end.
        const sf_count_t n = sf_readf_float(f, block.data(), 4096);
        if (n <= 0) break;
        for (sf_count_t i = 0; i < n; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < info.channels; ++c) sum += block[static_cast<std::size_t>(i) * info.channels + c];
            mono.push_back(sum / static_cast<float>(info.channels));
        }
    }
    if (sf_error(f) != SF_ERR_NO_ERROR)
        throw AudioFileError(fmt::format("cannot read '{}': {}", path.string(), sf_strerror(f)));
    // A NaN or infinity would spread to its neighbours through the resampling filter.
    for (float& s : mono)
        if (!std::isfinite(s)) s = 0.0f;
    return info.samplerate == TARGET_RATE ? mono : resample(mono, info.samplerate);
}

std::vector<float> AudioFile::resample(const std::vector<float>& samples, double rate) {
    if (samples.empty() || rate == TARGET_RATE) return samples;
    // Rounded up, with 16 samples to spare: 44100 samples at 44100 Hz get room for 16016. The
    // resampler reports the real count in done, which trims the rest.
    const auto out_len = static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) * TARGET_RATE / rate)) + 16;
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
