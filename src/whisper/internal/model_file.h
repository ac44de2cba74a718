#pragma once
// The index of a CTranslate2 model.bin: every variable's name, type, shape
// and position, checked against the file before anything is allocated.
// Variable data is read on demand, one variable at a time, so loading a
// large model never holds the raw file and the converted weights at once.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "whisper/internal/byte_source.h"
#include "whisper/internal/stored_tensor.h"

namespace tellwise::whisper {

class ModelFile {
public:
    static constexpr std::uint32_t MAX_BINARY_VERSION = 6;
    static constexpr std::uint32_t MAX_WHISPER_REVISION = 3;
    static constexpr std::size_t MAX_RANK = 8;

    // Parses the whole index. Throws WhisperError naming the file, the byte
    // offset and the culprit (bad version, unknown dtype, a size that
    // disagrees with the shape, data past the end, a dangling alias...).
    explicit ModelFile(ByteSource source);

    std::uint32_t binary_version() const { return version_; }
    const std::string& spec_name() const { return spec_name_; }
    std::uint32_t spec_revision() const { return revision_; }

    struct Entry {
        DType dtype = DType::FLOAT32;
        std::vector<std::int64_t> shape;
        std::uint64_t offset = 0;  // of the data
        std::uint64_t num_bytes = 0;
    };

    // Name after resolving aliases (a name that is neither stored nor an
    // alias comes back unchanged).
    std::string resolve(const std::string& name) const;
    bool contains(const std::string& name) const;
    // nullptr when absent.
    const Entry* find(const std::string& name) const;
    // Reads a variable; throws WhisperError if it is absent.
    StoredTensor read(const std::string& name) const;
    std::optional<StoredTensor> read_optional(const std::string& name) const;
    // A variable's stored bytes in place, or null where the file cannot be
    // viewed (use read()); release() once they have been converted.
    const std::uint8_t* view(const Entry& e) const { return source_.view(e.offset, e.num_bytes); }
    void release(const Entry& e) const { source_.release(e.offset, e.num_bytes); }
    // Copies `count` of a variable's stored bytes from byte `at` of its data
    // (a part of a large one, into a buffer the caller reuses); throws
    // WhisperError when the range lies outside the variable or the file.
    void read_part(const Entry& e, std::uint64_t at, void* out, std::size_t count) const;

    const std::map<std::string, Entry>& variables() const { return variables_; }
    const std::map<std::string, std::string>& aliases() const { return aliases_; }
    const std::string& file_name() const { return source_.name(); }

private:
    ByteSource source_;
    std::uint32_t version_ = 0;
    std::string spec_name_;
    std::uint32_t revision_ = 1;
    std::map<std::string, Entry> variables_;
    std::map<std::string, std::string> aliases_;
};

}  // namespace tellwise::whisper
