#pragma once
// The index of one safetensors file: an 8-byte little-endian header length
// N, N bytes of JSON naming every tensor's dtype, shape and byte range
// (relative to the data after the header), then the data. Everything is
// checked against the file before any tensor is read: ranges inside the
// data, no two tensors overlapping, byte counts matching dtype and shape.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "whisper/internal/byte_source.h"
#include "whisper/internal/stored_tensor.h"

namespace tellwise::whisper {

class SafetensorsFile {
public:
    // Headers of real checkpoints are a few hundred KB; the format's own
    // reader refuses more than 100 MB.
    static constexpr std::uint64_t MAX_HEADER_BYTES = 100u << 20;
    static constexpr std::size_t MAX_RANK = 8;

    struct Tensor {
        bool supported = true;  // false for dtypes this runtime cannot read (F64, I64, BOOL...)
        std::string dtype_name;  // as stored ("F16")
        DType dtype = DType::FLOAT32;
        std::vector<std::int64_t> shape;
        std::uint64_t offset = 0;  // in the file
        std::uint64_t num_bytes = 0;
    };

    // Parses and checks the header. Throws WhisperError naming the file and
    // the culprit.
    explicit SafetensorsFile(const ByteSource& source);

    const std::string& file_name() const { return name_; }
    // nullptr when absent.
    const Tensor* find(const std::string& name) const;
    const std::map<std::string, Tensor>& tensors() const { return tensors_; }

private:
    std::string name_;
    std::map<std::string, Tensor> tensors_;
};

}  // namespace tellwise::whisper
