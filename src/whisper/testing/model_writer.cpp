/*
 * Collects named tensors and aliases in sorted maps and turns them into the bytes of a model file.
 * Float values pass through add, which converts them to the storage type and hands the bytes to
 * add_raw; serialize then walks the maps without changing them. stored_values repeats the
 * arithmetic of add and undoes it, so a change to rounding or scaling in one has to be made in the
 * other.
 */
#include "whisper/testing/model_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

// Appends the bytes of v as they lie in memory, in the byte order of the host and without padding
// between fields. T must be a plain value type.
template <class T>
void put(std::vector<std::uint8_t>& out, T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof(T));
}

void put_string(std::vector<std::uint8_t>& out, const std::string& s) {
    // The length counts the closing zero byte: "ab" is written as length 3, then a, b, 0. The
    // 16-bit field therefore holds strings of up to 65534 bytes.
    put<std::uint16_t>(out, static_cast<std::uint16_t>(s.size() + 1));
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// Gives each row the factor that takes its largest magnitude to 127. A row {0.5, -2} gets 63.5 and
// is later stored as {32, -127}; a row of zeros gets 1, which avoids a division by zero. rows must
// be positive and divide the number of values evenly.
std::vector<float> row_scales(const std::vector<float>& v, std::int64_t rows) {
    const std::size_t per = v.size() / static_cast<std::size_t>(rows);
    std::vector<float> scales(static_cast<std::size_t>(rows));
    for (std::int64_t r = 0; r < rows; ++r) {
        float amax = 0.0f;
        for (std::size_t i = 0; i < per; ++i) amax = std::max(amax, std::fabs(v[r * per + i]));
        scales[r] = 127.0f / (amax == 0.0f ? 127.0f : amax);
    }
    return scales;
}

// One factor for the whole tensor, taking the largest magnitude to 1024: a maximum of 4 gives 256.
// An all-zero or empty tensor gets 1.
float int16_scale(const std::vector<float>& v) {
    float amax = 0.0f;
    for (float x : v) amax = std::max(amax, std::fabs(x));
    return amax == 0.0f ? 1.0f : 1024.0f / amax;
}

}  // namespace

void ModelWriter::add_raw(const std::string& name, DType dtype, std::vector<std::int64_t> shape,
                          std::vector<std::uint8_t> data) {
    // A name added twice keeps the later tensor.
    variables_[name] = StoredTensor{name, dtype, std::move(shape), std::move(data)};
}

void ModelWriter::add(const std::string& name, std::vector<std::int64_t> shape, const std::vector<float>& values,
                      DType store) {
    std::vector<std::uint8_t> data;
    // Rows matter to INT8 only; a scalar counts as one row.
    const std::int64_t rows = shape.empty() ? 1 : shape[0];
    switch (store) {
        case DType::FLOAT32:
            data.resize(values.size() * 4);
            std::memcpy(data.data(), values.data(), data.size());
            break;
        case DType::FLOAT16:
        case DType::BFLOAT16:
            for (float f : values) put<std::uint16_t>(data, store == DType::FLOAT16 ? float_to_half(f) : float_to_bfloat16(f));
            break;
        case DType::INT8: {
            const auto scales = row_scales(values, rows);
            const std::size_t per = values.size() / static_cast<std::size_t>(rows);
            // i / per is the row of value i. The product stays within -127 to 127 by the choice of
            // scale, so no clamp is needed, and the cast to unsigned keeps the bit pattern of
            // negative values.
            for (std::size_t i = 0; i < values.size(); ++i)
                data.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(std::nearbyint(values[i] * scales[i / per]))));
            // The nested call stores the scales as FLOAT32 by default, so it goes no deeper.
            add(name + "_scale", {rows}, scales);
            break;
        }
        case DType::INT16: {
            const float s = int16_scale(values);
            for (float f : values)
                put<std::int16_t>(data, static_cast<std::int16_t>(std::clamp(std::nearbyint(f * s), -32768.0f, 32767.0f)));
            // The empty shape makes this scale a scalar, unlike the one-per-row vector of INT8.
            add(name + "_scale", {}, {s});
            break;
        }
        case DType::INT32: throw WhisperError("int32 cannot store weights");
    }
    add_raw(name, store, std::move(shape), std::move(data));
}

// Converts and converts back without touching the writer. The INT8 row {0.5, -2} returns as about
// {0.504, -2}, because 0.5 was rounded to 32 at scale 63.5. rows is used by INT8 alone.
std::vector<float> ModelWriter::stored_values(const std::vector<float>& values, std::int64_t rows, DType store) {
    std::vector<float> out(values.size());
    switch (store) {
        case DType::FLOAT32: return values;
        case DType::FLOAT16:
            for (std::size_t i = 0; i < values.size(); ++i) out[i] = half_to_float(float_to_half(values[i]));
            return out;
        case DType::BFLOAT16:
            for (std::size_t i = 0; i < values.size(); ++i) out[i] = bfloat16_to_float(float_to_bfloat16(values[i]));
            return out;
        case DType::INT8: {
            const auto scales = row_scales(values, rows);
            const std::size_t per = values.size() / static_cast<std::size_t>(rows);
            for (std::size_t i = 0; i < values.size(); ++i)
                out[i] = std::nearbyint(values[i] * scales[i / per]) * (1.0f / scales[i / per]);
            return out;
        }
        case DType::INT16: {
            const float s = int16_scale(values);
            for (std::size_t i = 0; i < values.size(); ++i)
                out[i] = std::clamp(std::nearbyint(values[i] * s), -32768.0f, 32767.0f) * (1.0f / s);
            return out;
        }
        case DType::INT32: break;
    }
    throw WhisperError("int32 cannot store weights");
}

void ModelWriter::add_scalar(const std::string& name, DType dtype, std::int64_t value) {
    std::vector<std::uint8_t> data;
    switch (dtype) {
        case DType::INT8: put<std::int8_t>(data, static_cast<std::int8_t>(value)); break;
        case DType::INT16: put<std::int16_t>(data, static_cast<std::int16_t>(value)); break;
        case DType::INT32: put<std::int32_t>(data, static_cast<std::int32_t>(value)); break;
        // Every other type is written as a 4-byte float, and dtype is changed along with it so
        // that the recorded type fits the data.
        default: put<float>(data, static_cast<float>(value)); dtype = DType::FLOAT32; break;
    }
    add_raw(name, dtype, {}, std::move(data));
}

void ModelWriter::alias(const std::string& alias, const std::string& target) { aliases_[alias] = target; }

// The layout depends on the version: the spec name and revision appear from 2, the alias table
// from 3, and type ids with byte counts from 4. Counts precede their entries, so a reader can walk
// the file once from front to back.
std::vector<std::uint8_t> ModelWriter::serialize(std::uint32_t version, const std::string& spec_name,
                                                 std::uint32_t spec_revision) const {
    std::vector<std::uint8_t> out;
    put<std::uint32_t>(out, version);
    if (version >= 2) {
        put_string(out, spec_name);
        put<std::uint32_t>(out, spec_revision);
    }
    put<std::uint32_t>(out, static_cast<std::uint32_t>(variables_.size()));
    for (const auto& [name, t] : variables_) {
        put_string(out, name);
        // A scalar writes rank 0 and no dimensions.
        out.push_back(static_cast<std::uint8_t>(t.shape.size()));
        for (auto d : t.shape) put<std::uint32_t>(out, static_cast<std::uint32_t>(d));
        if (version >= 4) {
            out.push_back(static_cast<std::uint8_t>(t.dtype));
            put<std::uint32_t>(out, static_cast<std::uint32_t>(t.data.size()));
        } else {
            // Older versions record the element size and element count instead: six FLOAT32 values
            // give 4 and 6 here, but a type id and 24 above.
            out.push_back(static_cast<std::uint8_t>(dtype_size(t.dtype)));
            put<std::uint32_t>(out, static_cast<std::uint32_t>(t.data.size() / dtype_size(t.dtype)));
        }
        out.insert(out.end(), t.data.begin(), t.data.end());
    }
    if (version >= 3) {
        put<std::uint32_t>(out, static_cast<std::uint32_t>(aliases_.size()));
        for (const auto& [a, target] : aliases_) {
            put_string(out, a);
            put_string(out, target);
        }
    }
    return out;
}

void ModelWriter::write(const std::filesystem::path& path) const {
    const auto bytes = serialize();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened is caught here too, since the failed open leaves the stream
    // in a failed state.
    if (!f) throw WhisperError("cannot write " + path.string());
}

}  // namespace tellwise::whisper
