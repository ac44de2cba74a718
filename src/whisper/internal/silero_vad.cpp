/*
 * Computes one speech probability per audio window with a small fixed network. parse() reads named
 * arrays from the weights file, checks their shapes against the sizes below and puts them into the
 * members. window_probs() then runs in two stages: a parallel one that turns each window into 128
 * features through a magnitude spectrum and four convolutions, and a sequential one that feeds
 * those features in time order through an LSTM cell. The object stays unchanged while it runs,
 * since the recurrent state belongs to the caller.
 */
#include "whisper/internal/silero_vad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

constexpr int INPUT = VoiceFilter::CONTEXT + VoiceFilter::WINDOW;  // 576
// Samples mirrored onto both ends of the input, giving 128 + 576 + 128 = 832.
constexpr int PAD = 128;
constexpr int FFT = 256;
// A real transform of 256 samples has 256 / 2 + 1 = 129 distinct bins.
constexpr int BINS = 129;
constexpr int FRAMES = 4;
constexpr int HIDDEN = 128;

struct ConvSpec {
    const char* name;
    int out, in, stride;
};
// parse() takes array names and shapes from here, but window_probs() repeats the sizes and strides
// as literals, so a change has to be made in both. The out of one row must equal the in of the
// next.
constexpr ConvSpec CONVS[4] = {{"conv0", 128, 129, 1}, {"conv1", 64, 128, 2}, {"conv2", 64, 64, 2}, {"conv3", 128, 64, 1}};

// Channel-major conv1d, kernel 3, padding 1.
void conv_relu(const float* x, int in, int len, const float* w, const float* b, int out, int stride, float* y,
               int& out_len) {
    // With padding 1 on both sides, 4 steps at stride 2 give (4 + 2 - 3) / 2 + 1 = 2.
    out_len = (len + 2 - 3) / stride + 1;
    for (int o = 0; o < out; ++o)
        for (int t = 0; t < out_len; ++t) {
            float acc = b[o];
            for (int c = 0; c < in; ++c)
                for (int j = 0; j < 3; ++j) {
                    const int ti = stride * t + j - 1;
                    // Positions outside the input add nothing, which amounts to zero padding.
                    if (ti >= 0 && ti < len) acc += w[(o * in + c) * 3 + j] * x[c * len + ti];
                }
            y[o * out_len + t] = std::max(acc, 0.0f);
        }
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

SileroVad SileroVad::load(const std::filesystem::path& path) { return parse(ByteSource::open_file(path)); }

SileroVad SileroVad::parse(const ByteSource& source) {
    const auto bytes = source.read_all();
    std::size_t pos = 0;
    auto fail = [&](const std::string& m) -> void { throw WhisperError(fmt::format("{}: {}", source.name(), m)); };
    // Copies the next n bytes and advances. pos never exceeds the buffer size, so the subtraction
    // in the check cannot wrap.
    auto take = [&](void* out, std::size_t n) {
        if (n > bytes.size() - pos) fail(fmt::format("truncated at byte {}", pos));
        std::memcpy(out, bytes.data() + pos, n);
        pos += n;
    };
    char magic[4];
    take(magic, 4);
    if (std::memcmp(magic, "TWSV", 4) != 0) fail("not a voice-filter weights file");
    std::uint32_t version = 0, count = 0;
    take(&version, 4);
    if (version != 1) fail(fmt::format("unsupported version {}", version));
    take(&count, 4);
    if (count > 64) fail(fmt::format("{} arrays is absurd", count));
    std::map<std::string, std::pair<std::vector<std::uint32_t>, std::vector<float>>> arrays;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t n = 0;
        take(&n, 2);
        std::string name(n, '\0');
        take(name.data(), n);
        std::uint8_t rank = 0;
        take(&rank, 1);
        if (rank > 4) fail(fmt::format("array '{}' has rank {}", name, rank));
        std::vector<std::uint32_t> dims(rank);
        std::uint64_t total = 1;
        for (auto& dm : dims) {
            take(&dm, 4);
            total *= dm;
            // Tested after each dimension, so total is at most 2^24 before a multiplication by a
            // 32-bit value and cannot overflow. Rank 0 leaves total at 1, a single float.
            if (total > (1u << 24)) fail(fmt::format("array '{}' is absurdly large", name));
        }
        std::vector<float> data(static_cast<std::size_t>(total));
        take(data.data(), data.size() * 4);
        // A NaN in the LSTM weights would enter h and c and stay in the state for the windows that
        // follow.
        for (float f : data)
            if (!std::isfinite(f)) fail(fmt::format("array '{}' holds a value that is not finite", name));
        arrays[name] = {std::move(dims), std::move(data)};
    }
    // Hands out a copy of an array after an exact match of its shape. Arrays in the file that
    // nobody asks for are ignored.
    auto get = [&](const std::string& name, std::vector<std::uint32_t> shape) {
        auto it = arrays.find(name);
        if (it == arrays.end()) fail(fmt::format("array '{}' is missing", name));
        if (it->second.first != shape) fail(fmt::format("array '{}' has the wrong shape", name));
        return it->second.second;
    };
    SileroVad v;
    // 258 rows are 129 real ones followed by 129 imaginary ones.
    v.basis_ = get("stft_basis", {258, 1, FFT});
    for (int i = 0; i < 4; ++i) {
        const auto& c = CONVS[i];
        v.conv_w_[i] = get(fmt::format("{}_w", c.name), {static_cast<std::uint32_t>(c.out), static_cast<std::uint32_t>(c.in), 3});
        v.conv_b_[i] = get(fmt::format("{}_b", c.name), {static_cast<std::uint32_t>(c.out)});
    }
    v.lstm_w_ = get("lstm_W_iofc", {4 * HIDDEN, HIDDEN});
    v.lstm_r_ = get("lstm_R_iofc", {4 * HIDDEN, HIDDEN});
    v.lstm_b_ = get("lstm_bW_iofc", {4 * HIDDEN});
    const auto br = get("lstm_bR_iofc", {4 * HIDDEN});
    // The input and recurrent biases are both constants added to the same sum, so adding them once
    // here saves doing it per window.
    for (int i = 0; i < 4 * HIDDEN; ++i) v.lstm_b_[i] += br[i];
    v.out_w_ = get("out_w", {HIDDEN});
    v.out_b_ = get("out_b", {1})[0];
    return v;
}

// samples must hold CONTEXT + count * WINDOW floats, and probs room for count. Pass the same state
// vector for consecutive stretches of one recording and an empty one to start afresh; a vector of
// another size is reset to zeros.
void SileroVad::window_probs(const float* samples, std::size_t count, std::vector<float>& state,
                             float* probs) const {
    // Everything up to the LSTM input is independent per window.
    std::vector<float> features(count * HIDDEN);
#pragma omp parallel
    {
        // Scratch buffers are declared inside the parallel region so that each thread has its own.
        // a and b fit the largest layer output, 128 channels of 4 steps.
        std::vector<float> padded(INPUT + 2 * PAD), mag(BINS * FRAMES);
        std::vector<float> a(128 * 4), b(128 * 4);
#pragma omp for
        for (long long w = 0; w < static_cast<long long>(count); ++w) {
            const float* x = samples + w * WINDOW;  // CONTEXT samples before the window, then the window
            for (int i = 0; i < INPUT + 2 * PAD; ++i) {
                int j = i - PAD;
                // Mirrors without repeating the edge sample: index -1 reads x[1], and index 576
                // reads x[2 * 575 - 576] = x[574].
                if (j < 0) j = -j;
                if (j >= INPUT) j = 2 * (INPUT - 1) - j;
                padded[i] = x[j];
            }
            for (int f = 0; f < FRAMES; ++f) {
                // Frames advance by 128 and start at x[0]. The last one covers padded[512] to
                // padded[767], whose final 64 samples come from the mirrored tail.
                const float* frame = padded.data() + (f + 1) * 128;
                for (int k = 0; k < BINS; ++k) {
                    const float* re_b = basis_.data() + static_cast<std::size_t>(k) * FFT;
                    const float* im_b = basis_.data() + static_cast<std::size_t>(k + BINS) * FFT;
                    float re = 0.0f, im = 0.0f;
                    for (int n = 0; n < FFT; ++n) {
                        re += re_b[n] * frame[n];
                        im += im_b[n] * frame[n];
                    }
                    mag[k * FRAMES + f] = std::sqrt(re * re + im * im);
                }
            }
            int len = FRAMES;
            // len goes in by value and comes back by reference, running 4, 4, 2, 1, 1. a and b
            // alternate because an output step reads several input steps, so a layer cannot work
            // in place.
            conv_relu(mag.data(), BINS, len, conv_w_[0].data(), conv_b_[0].data(), 128, 1, a.data(), len);
            conv_relu(a.data(), 128, len, conv_w_[1].data(), conv_b_[1].data(), 64, 2, b.data(), len);
            conv_relu(b.data(), 64, len, conv_w_[2].data(), conv_b_[2].data(), 64, 2, a.data(), len);
            conv_relu(a.data(), 64, len, conv_w_[3].data(), conv_b_[3].data(), 128, 1, b.data(), len);
            // One time step is left, so the 128 channels are exactly the HIDDEN features of this
            // window.
            std::copy(b.begin(), b.begin() + HIDDEN, features.begin() + w * HIDDEN);
        }
    }

    // The LSTM cell's h and c carry from window to window, and across calls.
    if (state.size() != 2 * HIDDEN) state.assign(2 * HIDDEN, 0.0f);
    float* h = state.data();
    float* c = state.data() + HIDDEN;
    std::vector<float> g(4 * HIDDEN);
    for (std::size_t w = 0; w < count; ++w) {
        const float* z = features.data() + w * HIDDEN;
        // All gate sums are finished before h changes below, since every row needs the h of the
        // previous window.
        for (int r = 0; r < 4 * HIDDEN; ++r) {
            const float* wr = lstm_w_.data() + static_cast<std::size_t>(r) * HIDDEN;
            const float* rr = lstm_r_.data() + static_cast<std::size_t>(r) * HIDDEN;
            float acc = lstm_b_[r];
            for (int k = 0; k < HIDDEN; ++k) acc += wr[k] * z[k] + rr[k] * h[k];
            g[r] = acc;
        }
        float out = out_b_;
        for (int k = 0; k < HIDDEN; ++k) {
            // The 512 rows are four blocks of 128 in the order input, output, forget, cell,
            // matching the iofc in the array names.
            const float i = sigmoid(g[k]), o = sigmoid(g[HIDDEN + k]), f = sigmoid(g[2 * HIDDEN + k]);
            const float cc = std::tanh(g[3 * HIDDEN + k]);
            c[k] = f * c[k] + i * cc;
            // Uses the c just updated, so this line has to follow the one above.
            h[k] = o * std::tanh(c[k]);
            out += out_w_[k] * std::max(h[k], 0.0f);
        }
        probs[w] = sigmoid(out);
    }
}

}  // namespace tellwise::whisper
