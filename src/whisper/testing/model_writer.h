#pragma once
// Writes model.bin files in the CTranslate2 layout (variables sorted by
// name, then aliases). The runtime itself only reads models; this serves
// the benchmark's random models, the tests' corrupted folders and the
// fuzzer's seeds.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "whisper/internal/stored_tensor.h"

namespace tellwise::whisper {

class ModelWriter {
public:
    void add_raw(const std::string& name, DType dtype, std::vector<std::int64_t> shape, std::vector<std::uint8_t> data);
    // Stores float values as float32, float16 or bfloat16; with INT8 the
    // rows are quantised (plus "<name>_scale", one per row), with INT16 one
    // scale for the whole tensor, as the reference converter does.
    void add(const std::string& name, std::vector<std::int64_t> shape, const std::vector<float>& values,
             DType store = DType::FLOAT32);
    void add_scalar(const std::string& name, DType dtype, std::int64_t value);
    void alias(const std::string& alias, const std::string& target);
    void remove(const std::string& name) { variables_.erase(name); }
    const std::map<std::string, StoredTensor>& variables() const { return variables_; }

    std::vector<std::uint8_t> serialize(std::uint32_t binary_version = 6,
                                        const std::string& spec_name = "WhisperSpec",
                                        std::uint32_t spec_revision = 3) const;
    void write(const std::filesystem::path& path) const;

    // The values a stored tensor reads back as (after its conversion).
    static std::vector<float> stored_values(const std::vector<float>& values, std::int64_t rows, DType store);

private:
    std::map<std::string, StoredTensor> variables_;
    std::map<std::string, std::string> aliases_;
};

}  // namespace tellwise::whisper
