/*
 * Decodes the raw little-endian bytes of stored tensors into numbers. widen_to_float() is the
 * common path to float32 for the supported dtypes, and to_float() and the float case of
 * scalar_int() go through it. The 16-bit float conversions work directly on bit patterns, with the
 * narrowing ones rounding to nearest, ties to even.
 */
#include "whisper/internal/stored_tensor.h"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "whisper/internal/huge_pages.h"
#include "whisper/internal/kernels/avx512_kernels.h"
#include "whisper/internal/kernels/cpu_features.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {

// Values are copied byte for byte into native types, which gives the right numbers only on a
// little-endian machine.
static_assert(std::endian::native == std::endian::little, "model.bin holds little-endian values");

const char* dtype_name(DType t) {
    switch (t) {
        case DType::FLOAT32: return "float32";
        case DType::INT8: return "int8";
        case DType::INT16: return "int16";
        case DType::INT32: return "int32";
        case DType::FLOAT16: return "float16";
        case DType::BFLOAT16: return "bfloat16";
    }
    return "unknown";
}

// to_float() divides by this result, so a new DType needs a case here.
std::size_t dtype_size(DType t) {
    switch (t) {
        case DType::FLOAT32: case DType::INT32: return 4;
        case DType::INT16: case DType::FLOAT16: case DType::BFLOAT16: return 2;
        case DType::INT8: return 1;
    }
    return 0;
}

float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    std::uint32_t exp = (h >> 10) & 0x1Fu;
    std::uint32_t mant = h & 0x3FFu;
    std::uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {  // subnormal: normalise
            // Shifts until the leading bit reaches the implicit-one position, counting in e. The
            // smallest subnormal, mant = 1, takes 10 shifts, leaving e = 9 and an exponent of 127
            // - 15 - 9 = 103, which is 2^-24.
            int e = -1;
            do {
                ++e;
                mant <<= 1;
            } while ((mant & 0x400u) == 0);
            mant &= 0x3FFu;
            bits = sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | (mant << 13);
        }
    } else if (exp == 31) {
        // Infinity has a zero mantissa and NaN a nonzero one; shifting the mantissa along
        // preserves the difference.
        bits = sign | 0x7F800000u | (mant << 13);
    } else {
        // Rebiases the exponent from 15 to 127: 0x3C00 has exponent 15, becomes 127 and yields
        // 1.0.
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    return std::bit_cast<float>(bits);
}

float bfloat16_to_float(std::uint16_t b) { return std::bit_cast<float>(static_cast<std::uint32_t>(b) << 16); }

std::uint16_t float_to_bfloat16(float f) {
    std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    // Handled before rounding. The quiet bit keeps the mantissa nonzero, since a NaN marked only
    // in the low 16 bits would otherwise turn into infinity.
    if (std::isnan(f)) return static_cast<std::uint16_t>((x >> 16) | 0x40u);
    // Adds just under half a unit, plus the lowest kept bit to settle ties to even: 0x3F808000
    // stays at 0x3F80, while 0x3F818000 goes up to 0x3F82. A carry out of the mantissa correctly
    // raises the exponent.
    x += 0x7FFFu + ((x >> 16) & 1u);
    return static_cast<std::uint16_t>(x >> 16);
}

std::uint16_t float_to_half(float f) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    const std::uint16_t sign = static_cast<std::uint16_t>((x >> 16) & 0x8000u);
    const std::uint32_t ax = x & 0x7FFFFFFFu;
    if (ax >= 0x7F800000u) return sign | (ax > 0x7F800000u ? 0x7E00u : 0x7C00u);
    // This is 65520, halfway between the largest half, 65504, and 65536.
    if (ax >= 0x477FF000u) return sign | 0x7C00u;  // rounds to infinity
    if (ax < 0x38800000u) {                          // subnormal or zero in half
        const float af = std::bit_cast<float>(ax);
        const float scaled = af * 16777216.0f;  // 2^24: units of the smallest subnormal
        // A value just below 2^-14 may round to 1024, which is 0x400, the encoding of the smallest
        // normal half, so no special case is needed.
        return sign | static_cast<std::uint16_t>(std::nearbyint(scaled));
    }
    // The same tie rule for 13 dropped bits; 0x38000000 is the bias difference 112 shifted into
    // the exponent field. For 1.0 the result is 0x07800FFF, and the shift gives 0x3C00.
    std::uint32_t m = ax + 0xFFFu + ((ax >> 13) & 1u) - 0x38000000u;  // rebias 127 -> 15 with rounding
    return sign | static_cast<std::uint16_t>(m >> 13);
}

std::int64_t StoredTensor::numel() const {
    std::int64_t n = 1;
    for (auto d : shape) n *= d;
    return n;
}

// p may be unaligned, hence the memcpy for wider elements. out needs room for n floats. Integers
// are converted at face value with no scale applied, and an INT32 beyond 2^24 may be rounded.
void widen_to_float(DType t, const std::uint8_t* p, std::size_t n, float* out) {
    switch (t) {
        case DType::FLOAT32: std::memcpy(out, p, n * 4); break;
        case DType::INT8:
            for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<std::int8_t>(p[i]));
            break;
        case DType::INT16:
            for (std::size_t i = 0; i < n; ++i) {
                std::int16_t v;
                std::memcpy(&v, p + 2 * i, 2);
                out[i] = static_cast<float>(v);
            }
            break;
        case DType::INT32:
            for (std::size_t i = 0; i < n; ++i) {
                std::int32_t v;
                std::memcpy(&v, p + 4 * i, 4);
                out[i] = static_cast<float>(v);
            }
            break;
        case DType::FLOAT16:
            if (cpu_features().avx512) {
                avx512::half_to_float(p, out, n);
                break;
            }
            for (std::size_t i = 0; i < n; ++i) {
                std::uint16_t v;
                std::memcpy(&v, p + 2 * i, 2);
                out[i] = half_to_float(v);
            }
            break;
        case DType::BFLOAT16:
            for (std::size_t i = 0; i < n; ++i) {
                std::uint16_t v;
                std::memcpy(&v, p + 2 * i, 2);
                out[i] = bfloat16_to_float(v);
            }
            break;
    }
}

std::vector<float> StoredTensor::to_float() const {
    // The count comes from the stored bytes, not from the shape.
    const std::size_t n = data.size() / dtype_size(dtype);
    std::vector<float> out = huge_vector<float>(n);
    widen_to_float(dtype, data.data(), n, out.data());
    return out;
}

// Reads the first element and ignores the rest.
std::int64_t StoredTensor::scalar_int() const {
    if (data.empty()) throw WhisperError(fmt::format("model.bin: variable '{}' is empty", name));
    switch (dtype) {
        case DType::INT8: return static_cast<std::int8_t>(data[0]);
        case DType::INT16: {
            std::int16_t v;
            std::memcpy(&v, data.data(), 2);
            return v;
        }
        case DType::INT32: {
            std::int32_t v;
            std::memcpy(&v, data.data(), 4);
            return v;
        }
        default: {
            const float f = to_float()[0];
            // Rejects NaN and infinity and bounds the value, because casting a float outside the
            // integer's range is undefined. The cast then drops the fraction, so 2.7 becomes 2.
            if (!std::isfinite(f) || std::fabs(f) > 1e9f)
                throw WhisperError(fmt::format("model.bin: variable '{}' is not a usable integer", name));
            return static_cast<std::int64_t>(f);
        }
    }
}

std::string StoredTensor::shape_text() const {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

}  // namespace tellwise::whisper
