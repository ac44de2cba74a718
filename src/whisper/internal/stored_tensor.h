#pragma once
// One variable of a model.bin as stored: its type, shape and raw bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace tellwise::whisper {

// The dtype codes of model.bin (binary version 4 and later).
enum class DType : std::uint8_t { FLOAT32 = 0, INT8 = 1, INT16 = 2, INT32 = 3, FLOAT16 = 4, BFLOAT16 = 5 };

const char* dtype_name(DType t);
std::size_t dtype_size(DType t);

float half_to_float(std::uint16_t h);
float bfloat16_to_float(std::uint16_t b);
std::uint16_t float_to_half(float f);      // round to nearest even
std::uint16_t float_to_bfloat16(float f);  // round to nearest even

// n stored values of type t at p widened to float32 (integers as their plain
// value); p need not be aligned.
void widen_to_float(DType t, const std::uint8_t* p, std::size_t n, float* out);

struct StoredTensor {
    std::string name;
    DType dtype = DType::FLOAT32;
    std::vector<std::int64_t> shape;
    std::vector<std::uint8_t> data;

    std::int64_t numel() const;
    // Every element widened to float32 (integers as their plain value).
    std::vector<float> to_float() const;
    // The value of a scalar (or of the first element) as an integer.
    std::int64_t scalar_int() const;
    std::string shape_text() const;  // "[384, 80, 3]"
};

}  // namespace tellwise::whisper
