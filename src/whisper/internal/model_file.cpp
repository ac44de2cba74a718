/*
 * Indexes the variables of a model and reads their bytes on demand. The index is built either by
 * parsing one binary source from front to back, or over a list of sources through add(),
 * add_alias() and add_scalar(). An entry holds a type, a shape and pieces, each a byte range in a
 * source, a run of zeros or bytes kept in the entry itself. Lookups go through resolve() and
 * find(), and read_part() joins the pieces in the caller's buffer. Sizes are checked against
 * shapes while the index is built, so the reading code relies on them.
 */
#include "whisper/internal/model_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "whisper/internal/huge_pages.h"
#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

// Sequential reads with the offset in every error message.
class Cursor {
public:
    explicit Cursor(const ByteSource& s) : s_(s) {}

    std::uint64_t offset() const { return pos_; }
    std::uint64_t remaining() const { return s_.size() - pos_; }

    // Copies the bytes as they lie, so T must be trivially copyable and the value is taken in the
    // machine's byte order. `what` names the field in the truncation message.
    template <class T>
    T get(const char* what) {
        T v;
        need(sizeof(T), what);
        s_.read(pos_, &v, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }

    // Reads a 16-bit length that counts the closing NUL, then the characters: "ab" has length 3
    // and an empty string length 1. The NUL is dropped from the result.
    std::string string(const char* what) {
        const auto at = pos_;
        const auto n = get<std::uint16_t>(what);
        if (n == 0) fail(at, fmt::format("{} has length 0 (a stored string holds at least its NUL)", what));
        need(n, what);
        std::string out(n, '\0');
        s_.read(pos_, out.data(), n);
        pos_ += n;
        if (out.back() != '\0') fail(at, fmt::format("{} is not NUL-terminated", what));
        out.pop_back();
        if (out.find('\0') != std::string::npos) fail(at, fmt::format("{} holds a NUL byte", what));
        return out;
    }

    void skip(std::uint64_t n, const char* what) {
        need(n, what);
        pos_ += n;
    }

    [[noreturn]] void fail(std::uint64_t at, const std::string& msg) const {
        throw WhisperError(fmt::format("{}: {} (at byte {})", s_.name(), msg, at));
    }

private:
    // Compares n with what is left instead of adding it to pos_, which could wrap. Each advance
    // comes after this check, so pos_ does not pass the end and remaining() does not underflow.
    void need(std::uint64_t n, const char* what) const {
        if (n > remaining())
            throw WhisperError(fmt::format("{}: truncated while reading {} (at byte {}: needs {} bytes, {} left)",
                                           s_.name(), what, pos_, n, remaining()));
    }

    const ByteSource& s_;
    std::uint64_t pos_ = 0;
};

// The smallest possible variable record: 1-char name, rank 0, dtype, size, 1 byte.
constexpr std::uint64_t MIN_VARIABLE_BYTES = 2 + 2 + 1 + 1 + 4 + 1;

}  // namespace

ModelFile::ModelFile(ByteSource source) : name_(source.name()) {
    sources_.push_back(std::move(source));
    Cursor c(sources_.front());
    version_ = c.get<std::uint32_t>("the binary version");
    if (version_ == 0 || version_ > MAX_BINARY_VERSION)
        c.fail(0, fmt::format("unsupported binary version {} (this runtime reads 1 to {})", version_,
                              MAX_BINARY_VERSION));
    // In version 1 the variable count follows the version directly. An empty spec name is accepted
    // as well.
    if (version_ >= 2) {
        const auto at = c.offset();
        spec_name_ = c.string("the model spec name");
        revision_ = c.get<std::uint32_t>("the spec revision");
        if (!spec_name_.empty() && spec_name_ != "WhisperSpec")
            c.fail(at, fmt::format("holds a '{}' model, not a Whisper model", spec_name_));
        if (revision_ > MAX_WHISPER_REVISION)
            c.fail(at, fmt::format("Whisper spec revision {} is newer than this runtime reads (up to {})", revision_,
                                   MAX_WHISPER_REVISION));
    }
    const auto count_at = c.offset();
    const auto count = c.get<std::uint32_t>("the variable count");
    // A variable is taken to need at least 11 bytes, so with 110 bytes left a count above 10 fails
    // here, before the loop.
    if (count > c.remaining() / MIN_VARIABLE_BYTES)
        c.fail(count_at, fmt::format("claims {} variables, more than the file can hold", count));

    for (std::uint32_t i = 0; i < count; ++i) {
        const auto at = c.offset();
        std::string name = c.string("a variable name");
        if (name.empty()) c.fail(at, "a variable has an empty name");
        const auto rank = c.get<std::uint8_t>("a variable rank");
        if (rank > MAX_RANK) c.fail(at, fmt::format("variable '{}' has rank {} (at most {})", name, rank, MAX_RANK));
        Entry e;
        // Element count with overflow checks: absurd shapes fail here.
        std::uint64_t elements = 1;
        for (unsigned d = 0; d < rank; ++d) {
            const auto dim = c.get<std::uint32_t>("a variable dimension");
            e.shape.push_back(dim);
            // Keeps elements * dim * 8 within 64 bits, so the byte size cannot wrap for items of
            // up to 8 bytes. A zero dimension skips the division and makes the variable empty;
            // rank 0 leaves elements at 1, a scalar.
            if (dim != 0 && elements > std::numeric_limits<std::uint64_t>::max() / 8 / dim)
                c.fail(at, fmt::format("variable '{}' has an absurd shape", name));
            elements *= dim;
        }
        std::uint64_t item_size;
        // From version 4 on a record gives a dtype code and a byte size, before that an item size
        // and an element count. Either way the figure must agree with the shape.
        if (version_ >= 4) {
            const auto code = c.get<std::uint8_t>("a dtype code");
            if (code > static_cast<std::uint8_t>(DType::BFLOAT16))
                c.fail(at, fmt::format("variable '{}' has unknown dtype code {}", name, code));
            e.dtype = static_cast<DType>(code);
            item_size = dtype_size(e.dtype);
            e.num_bytes = c.get<std::uint32_t>("a variable size");
            if (e.num_bytes != elements * item_size)
                c.fail(at, fmt::format("variable '{}' of shape {} and dtype {} should hold {} bytes, the file says {}",
                                       name, StoredTensor{name, e.dtype, e.shape, {}}.shape_text(),
                                       dtype_name(e.dtype), elements * item_size, e.num_bytes));
        } else {
            item_size = c.get<std::uint8_t>("an item size");
            // Older records give only the width, so the type is inferred from it: two bytes mean
            // INT16, not a 16-bit float.
            switch (item_size) {
                case 4: e.dtype = DType::FLOAT32; break;
                case 2: e.dtype = DType::INT16; break;
                case 1: e.dtype = DType::INT8; break;
                default: c.fail(at, fmt::format("variable '{}' has unknown item size {}", name, item_size));
            }
            const auto n = c.get<std::uint32_t>("an element count");
            if (n != elements)
                c.fail(at, fmt::format("variable '{}' claims {} elements but its shape holds {}", name, n, elements));
            e.num_bytes = elements * item_size;
        }
        // Only the position is recorded; skip() confirms that the bytes exist and moves to the
        // next record without reading them.
        e.pieces.push_back({0, c.offset(), e.num_bytes});
        c.skip(e.num_bytes, "variable data");
        if (!variables_.emplace(name, std::move(e)).second)
            c.fail(at, fmt::format("variable '{}' is stored twice", name));
    }

    if (version_ >= 3) {
        const auto at = c.offset();
        const auto n_alias = c.get<std::uint32_t>("the alias count");
        // The two length fields of an alias alone take 4 bytes.
        if (n_alias > c.remaining() / 4) c.fail(at, fmt::format("claims {} aliases, more than the file can hold", n_alias));
        for (std::uint32_t i = 0; i < n_alias; ++i) {
            const auto a_at = c.offset();
            std::string alias = c.string("an alias name");
            std::string target = c.string("an alias target");
            // A target has to be a stored variable, not another alias, so resolve() needs a single
            // step.
            if (!variables_.count(target))
                c.fail(a_at, fmt::format("alias '{}' points to '{}', which is not stored", alias, target));
            if (variables_.count(alias) || aliases_.count(alias))
                c.fail(a_at, fmt::format("alias '{}' is defined twice", alias));
            aliases_.emplace(std::move(alias), std::move(target));
        }
    }
}

// With an alias from a/weight to b/weight, a/weight_scale becomes b/weight_scale unless
// a/weight_scale is stored itself. Other names come back unchanged, stored or not; find() settles
// that.
std::string ModelFile::resolve(const std::string& name) const {
    if (auto it = aliases_.find(name); it != aliases_.end()) return it->second;
    // Quantised tied weights share their scales with the target.
    for (const char* suffix : {"_scale", "_zero"}) {
        const std::string s(suffix);
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            const std::string base = name.substr(0, name.size() - s.size());
            if (auto it = aliases_.find(base); it != aliases_.end() && !variables_.count(name))
                return it->second + s;
        }
    }
    return name;
}

bool ModelFile::contains(const std::string& name) const { return find(name) != nullptr; }

const ModelFile::Entry* ModelFile::find(const std::string& name) const {
    auto it = variables_.find(resolve(name));
    return it == variables_.end() ? nullptr : &it->second;
}

// Starts with an empty index; pieces refer to a source by its position in this list.
ModelFile::ModelFile(std::string name, std::vector<ByteSource> sources)
    : name_(std::move(name)), sources_(std::move(sources)) {}

// Checks everything before touching the index, so a rejected entry leaves it unchanged.
void ModelFile::add(const std::string& name, Entry e) {
    std::uint64_t total = 0;
    for (const Piece& p : e.pieces) {
        if (p.source >= 0) {
            if (static_cast<std::size_t>(p.source) >= sources_.size())
                throw WhisperError(fmt::format("{}: {} comes from an unknown file", name_, describe_entry(name, e)));
            const ByteSource& s = sources_[static_cast<std::size_t>(p.source)];
            // Testing the offset first keeps the subtraction from wrapping: with 100 bytes and an
            // offset of 90, a piece of 20 fails against the 10 left.
            if (p.offset > s.size() || p.num_bytes > s.size() - p.offset)
                throw WhisperError(fmt::format("{}: {} lies outside the file ({} bytes at {}, the file has {})",
                                               s.name(), describe_entry(name, e), p.num_bytes, p.offset, s.size()));
        } else if (p.source == Piece::INLINE && p.offset + p.num_bytes > e.inline_bytes.size()) {
            throw WhisperError(fmt::format("{}: {} lies outside its own bytes", name_, describe_entry(name, e)));
        }
        // Runs of zeros have no bytes to check but still count toward the size.
        total += p.num_bytes;
    }
    std::uint64_t elements = 1;
    for (auto d : e.shape) {
        if (d < 0 || (d != 0 && elements > std::numeric_limits<std::uint64_t>::max() / 8 / static_cast<std::uint64_t>(d)))
            throw WhisperError(fmt::format("{}: {} has an absurd shape", name_, describe_entry(name, e)));
        elements *= static_cast<std::uint64_t>(d);
    }
    // The pieces, the stated size and the shape must all agree: a FLOAT32 [2, 3] needs 24 bytes.
    // read_part() depends on this to fill the whole range it is asked for.
    if (total != e.num_bytes || e.num_bytes != elements * dtype_size(e.dtype))
        throw WhisperError(fmt::format("{}: {} of shape {} and dtype {} should hold {} bytes, its parts hold {}", name_,
                                       describe_entry(name, e), StoredTensor{name, e.dtype, e.shape, {}}.shape_text(),
                                       dtype_name(e.dtype), elements * dtype_size(e.dtype), total));
    if (variables_.count(name)) throw WhisperError(fmt::format("{}: {} is given twice", name_, describe_entry(name, e)));
    variables_.emplace(name, std::move(e));
}

// The target has to be added first.
void ModelFile::add_alias(const std::string& alias, const std::string& target) {
    if (!variables_.count(target))
        throw WhisperError(fmt::format("{}: alias '{}' points to '{}', which is not stored", name_, alias, target));
    if (variables_.count(alias) || aliases_.count(alias))
        throw WhisperError(fmt::format("{}: alias '{}' is defined twice", name_, alias));
    aliases_.emplace(alias, target);
}

// The shape stays empty, which add() counts as one element, so an INT16 scalar holds exactly 2
// bytes. The casts narrow the value, so callers pass one that fits the dtype.
void ModelFile::add_scalar(const std::string& name, DType dtype, std::int64_t value, std::string origin) {
    Entry e;
    e.dtype = dtype;
    e.num_bytes = dtype_size(dtype);
    e.inline_bytes.resize(e.num_bytes);
    switch (dtype) {
        case DType::INT8: e.inline_bytes[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(value)); break;
        case DType::INT16: {
            const auto v = static_cast<std::int16_t>(value);
            std::memcpy(e.inline_bytes.data(), &v, 2);
            break;
        }
        case DType::INT32: {
            const auto v = static_cast<std::int32_t>(value);
            std::memcpy(e.inline_bytes.data(), &v, 4);
            break;
        }
        default: throw WhisperError(fmt::format("{}: scalar '{}' must be an integer type", name_, name));
    }
    e.pieces.push_back({Piece::INLINE, 0, e.num_bytes});
    e.origin = std::move(origin);
    add(name, std::move(e));
}

// An entry with an origin is named by it in error messages instead of by its variable name.
std::string ModelFile::describe_entry(const std::string& name, const Entry& e) {
    return e.origin.empty() ? fmt::format("variable '{}'", name) : e.origin;
}

std::string ModelFile::describe(const std::string& name) const {
    const Entry* e = find(name);
    return e ? describe_entry(name, *e) : fmt::format("variable '{}'", name);
}

// Only a variable made of one piece in a source lies there in one run. For several pieces, zeros
// or inline bytes the result is null, and read_part() is the way to the data.
const std::uint8_t* ModelFile::view(const Entry& e) const {
    if (e.pieces.size() != 1 || e.pieces[0].source < 0) return nullptr;
    return sources_[static_cast<std::size_t>(e.pieces[0].source)].view(e.pieces[0].offset, e.pieces[0].num_bytes);
}

// Zeros and inline bytes belong to no source, so there is nothing to release for them.
void ModelFile::release(const Entry& e) const {
    for (const Piece& p : e.pieces)
        if (p.source >= 0) sources_[static_cast<std::size_t>(p.source)].release(p.offset, p.num_bytes);
}

// Copies `count` bytes starting `at` bytes into the variable, across piece borders. With pieces of
// 10 and 6 bytes, at 8 and count 5, it takes 2 bytes from the first and 3 from the second.
void ModelFile::read_part(const Entry& e, std::uint64_t at, void* out, std::size_t count) const {
    if (at > e.num_bytes || count > e.num_bytes - at)
        throw WhisperError(fmt::format("{}: {} bytes at {} lie outside a variable of {}", name_, count, at, e.num_bytes));
    auto* dst = static_cast<std::uint8_t*>(out);
    std::uint64_t start = 0;  // of the current piece within the variable
    for (const Piece& p : e.pieces) {
        const std::uint64_t end = start + p.num_bytes;
        // `at` is not below start here: pieces wholly before it are skipped, and a copy that uses
        // up a piece moves it to that piece's end.
        if (count > 0 && at < end) {
            const std::uint64_t from = at - start;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, p.num_bytes - from));
            if (p.source >= 0)
                sources_[static_cast<std::size_t>(p.source)].read(p.offset + from, dst, n);
            else if (p.source == Piece::ZEROS)
                std::memset(dst, 0, n);
            else
                std::memcpy(dst, e.inline_bytes.data() + p.offset + from, n);
            dst += n;
            at += n;
            count -= n;
        }
        start = end;
    }
}

StoredTensor ModelFile::read(const std::string& name) const {
    auto t = read_optional(name);
    if (!t) throw WhisperError(fmt::format("{}: variable '{}' is missing", name_, name));
    return std::move(*t);
}

std::optional<StoredTensor> ModelFile::read_optional(const std::string& name) const {
    const Entry* e = find(name);
    if (!e) return std::nullopt;
    StoredTensor t;
    // The name asked for, which may be an alias, not the one the data is stored under.
    t.name = name;
    t.dtype = e->dtype;
    t.shape = e->shape;
    resize_huge(t.data, static_cast<std::size_t>(e->num_bytes));
    read_part(*e, 0, t.data.data(), t.data.size());
    return t;
}

}  // namespace tellwise::whisper
