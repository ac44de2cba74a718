#pragma once
// A complex FFT in double precision for sizes whose factors are small
// (400 = 4*4*5*5 for the log-mel front end), mixed radix, decimation in time.
#include <complex>
#include <vector>

namespace tellwise::whisper {

class Fft {
public:
    explicit Fft(int n);
    int size() const { return n_; }
    // out[k] = sum_j in[j] exp(-2 pi i j k / n); `in` and `out` must differ.
    void forward(const std::complex<double>* in, std::complex<double>* out) const;

private:
    void work(std::complex<double>* out, const std::complex<double>* in, int stride, std::size_t factor) const;

    int n_;
    std::vector<int> factors_;  // radix, then the remaining length, per stage
    std::vector<std::complex<double>> twiddles_;
};

}  // namespace tellwise::whisper
