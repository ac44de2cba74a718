#pragma once
// The index of a model's variables under their CTranslate2 names: every
// variable's type, shape and position, checked against the files before
// anything is allocated. Read from a CTranslate2 model.bin, or assembled by
// the transformers loader from safetensors files (a variable there may be
// several stored tensors one after the other, e.g. the fused q/k/v
// projection, with stretches of zeros for the absent key bias).
// Variable data is read on demand, one variable at a time, so loading a
// large model never holds the raw file and the converted weights at once.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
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
    // An empty index over `sources` for add(); `name` stands for the model's
    // files in messages.
    ModelFile(std::string name, std::vector<ByteSource> sources);

    std::uint32_t binary_version() const { return version_; }
    const std::string& spec_name() const { return spec_name_; }
    std::uint32_t spec_revision() const { return revision_; }

    // A stretch of a variable's bytes: from one of the sources, zeros
    // (source ZEROS) or the entry's own inline bytes (source INLINE).
    struct Piece {
        static constexpr int ZEROS = -1;
        static constexpr int INLINE = -2;
        int source = 0;
        std::uint64_t offset = 0;
        std::uint64_t num_bytes = 0;
    };
    struct Entry {
        DType dtype = DType::FLOAT32;
        std::vector<std::int64_t> shape;
        std::uint64_t num_bytes = 0;
        std::vector<Piece> pieces;  // their sizes add up to num_bytes
        std::vector<std::uint8_t> inline_bytes;
        // What it was made of, as messages name it ("tensor 'model.encoder.conv1.weight'");
        // empty for model.bin, where the variable's own name serves.
        std::string origin;
    };

    // Adds an assembled variable; throws WhisperError when its pieces do not
    // add up to its shape or lie outside their source.
    void add(const std::string& name, Entry e);
    // `alias` reads as `target` (a tied weight); throws WhisperError when
    // the target is not stored or the alias is.
    void add_alias(const std::string& alias, const std::string& target);
    // A scalar attribute that a transformers checkpoint keeps in its config.
    void add_scalar(const std::string& name, DType dtype, std::int64_t value, std::string origin);
    // How messages name a variable: its origin for an assembled one,
    // "variable 'encoder/...'" otherwise.
    std::string describe(const std::string& name) const;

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
    const std::uint8_t* view(const Entry& e) const;
    void release(const Entry& e) const;
    // Copies `count` of a variable's stored bytes from byte `at` of its data
    // (a part of a large one, into a buffer the caller reuses); throws
    // WhisperError when the range lies outside the variable or the file.
    void read_part(const Entry& e, std::uint64_t at, void* out, std::size_t count) const;

    const std::map<std::string, Entry>& variables() const { return variables_; }
    const std::map<std::string, std::string>& aliases() const { return aliases_; }
    const std::string& file_name() const { return name_; }

private:
    static std::string describe_entry(const std::string& name, const Entry& e);

    std::string name_;
    std::vector<ByteSource> sources_;
    std::uint32_t version_ = 0;
    std::string spec_name_;
    std::uint32_t revision_ = 1;
    std::map<std::string, Entry> variables_;
    std::map<std::string, std::string> aliases_;
};

}  // namespace tellwise::whisper
