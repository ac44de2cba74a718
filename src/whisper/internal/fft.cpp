#include "whisper/internal/fft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tellwise::whisper {

Fft::Fft(int n) : n_(n) {
    if (n < 1) throw std::invalid_argument("FFT size must be positive");
    twiddles_.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) twiddles_[i] = std::polar(1.0, -2.0 * std::numbers::pi * i / n);
    int rest = n;
    for (int p : {4, 2, 3, 5}) {
        while (rest % p == 0) {
            rest /= p;
            factors_.push_back(p);
            factors_.push_back(rest);
        }
    }
    for (int p = 7; rest > 1; p += 2) {  // whatever is left, as generic radices
        while (rest % p == 0) {
            rest /= p;
            factors_.push_back(p);
            factors_.push_back(rest);
        }
    }
}

void Fft::forward(const std::complex<double>* in, std::complex<double>* out) const {
    if (n_ == 1) {
        out[0] = in[0];
        return;
    }
    work(out, in, 1, 0);
}

// out[0 .. p*m) from in with stride `stride`: p sub-transforms of length m,
// then one generic radix-p butterfly stage (kissfft's scheme).
void Fft::work(std::complex<double>* out, const std::complex<double>* in, int stride, std::size_t f) const {
    const int p = factors_[f], m = factors_[f + 1];
    if (m == 1) {
        for (int j = 0; j < p; ++j) out[j] = in[static_cast<std::size_t>(j) * stride];
    } else {
        for (int j = 0; j < p; ++j) work(out + j * m, in + static_cast<std::size_t>(j) * stride, stride * p, f + 2);
    }
    // stride * p * m == n_; twiddle for (k, j) is exp(-2 pi i j k / (p m)) = twiddles_[j k stride]
    std::complex<double> tmp[16];
    std::vector<std::complex<double>> big;
    std::complex<double>* scratch = tmp;
    if (p > 16) {
        big.resize(static_cast<std::size_t>(p));
        scratch = big.data();
    }
    for (int k = 0; k < m; ++k) {
        for (int j = 0; j < p; ++j)
            scratch[j] = out[k + j * m] * twiddles_[static_cast<std::size_t>(j) * k * stride % n_];
        for (int q = 0; q < p; ++q) {
            std::complex<double> acc = 0.0;
            for (int j = 0; j < p; ++j) acc += scratch[j] * twiddles_[static_cast<std::size_t>(j) * q * m * stride % n_];
            out[k + q * m] = acc;
        }
    }
}

}  // namespace tellwise::whisper
