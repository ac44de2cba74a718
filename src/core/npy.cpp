/*
 * Converts between a flat run of floats and the bytes of an NPY file. On reading, read_npy loads
 * the whole file and parse_npy checks the fixed prefix, has HeaderParser turn the dictionary text
 * into typed values, and copies the samples only once the header and the exact byte count agree.
 * On writing, npy_header builds everything before the samples, and both write_npy overloads hand
 * it with the raw sample bytes to write_file_atomically.
 */
#include "core/npy.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>

#include "core/atomic_file.h"

namespace tellwise {
namespace {

// Samples are copied as raw memory in both directions with no byte swapping, so the '<f4' tag is
// true only on such a host.
static_assert(std::endian::native == std::endian::little, "NPY float32 data is written in host order");

constexpr char MAGIC[] = "\x93NUMPY";
// Leaves out the terminating NUL that the array also holds.
constexpr std::size_t MAGIC_LEN = 6;
constexpr std::size_t ALIGN = 64;  // numpy pads headers to this

// A minimal reader of the Python literal numpy writes as the header:
// {'descr': '<f4', 'fortran_order': False, 'shape': (3,), }
class HeaderParser {
public:
    // Keeps views, not copies: the header text and the file name must outlive the parser.
    HeaderParser(std::string_view text, std::string_view file) : s_(text), file_(file) {}

    // Only the field that matches `kind` carries a value; the others keep their defaults.
    struct Value {
        enum Kind { STRING, BOOL, TUPLE } kind;
        std::string str;
        bool boolean = false;
        std::vector<unsigned long long> dims;
    };

    // One pass from left to right with i_ as the cursor. "{}" parses to an empty map, which
    // parse_npy then rejects for its missing keys.
    std::map<std::string, Value> parse_dict() {
        std::map<std::string, Value> out;
        skip_ws();
        expect('{');
        for (;;) {
            skip_ws();
            if (peek() == '}') {
                ++i_;
                break;
            }
            std::string key = parse_string();
            skip_ws();
            expect(':');
            skip_ws();
            // Without this test a second 'shape' would silently replace the first.
            if (out.count(key)) fail("duplicate key '" + key + "'");
            out[key] = parse_value();
            skip_ws();
            // After a comma the loop accepts another key or the closing brace, which admits
            // numpy's trailing comma. Without a comma only the brace may follow.
            if (peek() == ',') {
                ++i_;
                continue;
            }
            skip_ws();
            expect('}');
            break;
        }
        skip_ws();
        // The padding spaces and the final newline were skipped as whitespace, so anything left
        // over is an error.
        if (i_ != s_.size()) fail("unexpected text after the header dictionary");
        return out;
    }

    [[noreturn]] void fail(const std::string& why) const {
        throw NpyError(std::string(file_) + ": malformed NPY header: " + why);
    }

private:
    // Gives NUL at the end of the text, so callers need no bounds check: NUL matches none of the
    // characters they look for, and cut-off text ends in fail().
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void skip_ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "' at offset " + std::to_string(i_));
        ++i_;
    }
    // Knows no backslash escapes: the string ends at the next quote of the kind that opened it.
    std::string parse_string() {
        const char q = peek();
        if (q != '\'' && q != '"') fail("expected a quoted key at offset " + std::to_string(i_));
        ++i_;
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] != q) ++i_;
        if (i_ >= s_.size()) fail("unterminated string");
        std::string out(s_.substr(start, i_ - start));
        ++i_;
        return out;
    }
    // The first characters select the type. The cursor never passes the end of the text, so the
    // substr calls below cannot throw.
    Value parse_value() {
        Value v{};
        const char c = peek();
        if (c == '\'' || c == '"') {
            v.kind = Value::STRING;
            v.str = parse_string();
        } else if (s_.substr(i_, 4) == "True") {
            v.kind = Value::BOOL;
            v.boolean = true;
            i_ += 4;
        } else if (s_.substr(i_, 5) == "False") {
            v.kind = Value::BOOL;
            i_ += 5;
        } else if (c == '(') {
            v.kind = Value::TUPLE;
            ++i_;
            // Accepts "()", "(3)" and "(3,)" alike; parse_npy decides how many dimensions are
            // allowed.
            for (;;) {
                skip_ws();
                if (peek() == ')') {
                    ++i_;
                    break;
                }
                unsigned long long d = 0;
                // Takes digits only, so a minus sign fails here, and so does a number too large
                // for the type.
                auto [ptr, ec] = std::from_chars(s_.data() + i_, s_.data() + s_.size(), d);
                if (ec != std::errc()) fail("bad shape dimension at offset " + std::to_string(i_));
                i_ = static_cast<std::size_t>(ptr - s_.data());
                // numpy may write "3L" in headers from Python 2
                if (peek() == 'L') ++i_;
                v.dims.push_back(d);
                skip_ws();
                // Either a comma or the closing parenthesis must follow, so "(3 4)" is rejected.
                if (peek() == ',') ++i_;
                else if (peek() != ')') fail("bad shape tuple at offset " + std::to_string(i_));
            }
        } else {
            fail("unsupported value at offset " + std::to_string(i_));
        }
        return v;
    }

    std::string_view s_;
    std::string_view file_;
    std::size_t i_ = 0;
};

}  // namespace

// For 1000 values the dictionary has 60 characters, so the total is 6 + 2 + 2 + 60 + 1 = 71.
// Padding of 57 brings it to 128, and the length field holds 118, the bytes after the 10-byte
// prefix.
std::string npy_header(std::size_t count) {
    std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(count) + ",), }";
    std::size_t total = MAGIC_LEN + 2 + 2 + dict.size() + 1;  // + '\n'
    // The outer remainder turns a padding of 64 into 0 when the total is already aligned.
    std::size_t pad = (ALIGN - total % ALIGN) % ALIGN;
    dict.append(pad, ' ');
    dict += '\n';
    std::string out(MAGIC, MAGIC_LEN);
    out += '\x01';
    out += '\x00';
    // Cannot overflow: even a 20-digit count leaves the dictionary far below 65536 bytes. The
    // length is stored low byte first.
    const auto len = static_cast<std::uint16_t>(dict.size());
    out += static_cast<char>(len & 0xFF);
    out += static_cast<char>(len >> 8);
    out += dict;
    return out;
}

std::vector<float> parse_npy(std::span<const std::byte> data, std::string_view name) {
    const std::string file(name);
    auto bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The size is tested first, so memcmp and the two version bytes stay inside the data.
    if (data.size() < MAGIC_LEN + 2 || std::memcmp(bytes, MAGIC, MAGIC_LEN) != 0)
        throw NpyError(file + ": not an NPY file (bad magic at offset 0)");
    const unsigned major = bytes[6], minor = bytes[7];
    std::size_t header_len = 0, prefix = 0;
    if (major == 1) {
        if (data.size() < 10) throw NpyError(file + ": truncated NPY header");
        // Version 1 has a two-byte length, low byte first; versions 2 and 3 have four bytes, so
        // their text starts two bytes later.
        header_len = bytes[8] | (bytes[9] << 8);
        prefix = 10;
    } else if (major == 2 || major == 3) {
        if (data.size() < 12) throw NpyError(file + ": truncated NPY header");
        // Widened before shifting, because a high byte moved up 24 bits could overflow an int.
        header_len = static_cast<std::size_t>(bytes[8]) | (static_cast<std::size_t>(bytes[9]) << 8) |
                     (static_cast<std::size_t>(bytes[10]) << 16) | (static_cast<std::size_t>(bytes[11]) << 24);
        prefix = 12;
    } else {
        throw NpyError(file + ": unsupported NPY format version " + std::to_string(major) + "." +
                       std::to_string(minor) + " (offset 6)");
    }
    // The subtraction cannot wrap, since the prefix was checked above. Adding prefix and
    // header_len instead could overflow where size_t has 32 bits.
    if (header_len > data.size() - prefix)
        throw NpyError(file + ": truncated NPY header (needs " + std::to_string(header_len) + " bytes, file has " +
                       std::to_string(data.size() - prefix) + ")");
    std::string_view header(reinterpret_cast<const char*>(bytes + prefix), header_len);
    HeaderParser parser(header, file);
    auto dict = parser.parse_dict();
    for (const char* key : {"descr", "fortran_order", "shape"})
        if (!dict.count(key)) parser.fail(std::string("missing key '") + key + "'");
    // With the three keys known to be present, a size of 3 rules out any other. The lookups below
    // therefore never insert an entry.
    if (dict.size() != 3) parser.fail("unexpected keys (expected descr, fortran_order, shape)");
    const auto& descr = dict["descr"];
    if (descr.kind != HeaderParser::Value::STRING) parser.fail("'descr' is not a string");
    if (descr.str != "<f4")
        throw NpyError(file + ": unsupported dtype '" + descr.str + "' (expected little-endian float32 '<f4')");
    // Only the type matters: one-dimensional data has the same layout in either order.
    if (dict["fortran_order"].kind != HeaderParser::Value::BOOL) parser.fail("'fortran_order' is not a boolean");
    const auto& shape = dict["shape"];
    if (shape.kind != HeaderParser::Value::TUPLE) parser.fail("'shape' is not a tuple");
    if (shape.dims.size() != 1)
        throw NpyError(file + ": unsupported shape with " + std::to_string(shape.dims.size()) +
                       " dimensions (expected a 1-D array)");
    const unsigned long long count = shape.dims[0];
    const std::size_t offset = prefix + header_len;
    const std::size_t available = data.size() - offset;
    // Divides instead of multiplying, because a huge count times 4 could wrap and pass. With 13
    // bytes and a count of 3, 13 / 4 = 3 passes here, and the next test reports 1 unexpected byte.
    if (count > available / sizeof(float))
        throw NpyError(file + ": truncated data: header promises " + std::to_string(count) + " values, file holds " +
                       std::to_string(available / sizeof(float)));
    if (available != count * sizeof(float))
        throw NpyError(file + ": " + std::to_string(available - count * sizeof(float)) +
                       " unexpected bytes after the data");
    // The count is now bounded by the bytes actually present, so a false header cannot cause a
    // huge allocation.
    std::vector<float> out(static_cast<std::size_t>(count));
    // Copies bytes because the samples need not be aligned for float in the input. An empty vector
    // may have a null data pointer, hence the test.
    if (count) std::memcpy(out.data(), bytes + offset, out.size() * sizeof(float));
    return out;
}

std::vector<float> read_npy(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw NpyError(path.string() + ": cannot open: " + std::strerror(errno));
    // The extra parentheses keep this from being read as a function declaration.
    std::vector<char> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw NpyError(path.string() + ": read error");
    return parse_npy(std::as_bytes(std::span<const char>(buf)), path.string());
}

void write_npy(const std::filesystem::path& path, std::span<const float> samples) {
    const std::string header = npy_header(samples.size());
    // The pieces are views, so the header string must live until this call returns.
    write_file_atomically(path, {std::as_bytes(std::span<const char>(header)), std::as_bytes(samples)});
}

void write_npy(const std::filesystem::path& path, std::span<const std::span<const float>> parts) {
    std::size_t count = 0;
    // The count stands in the header, ahead of the samples, so it must be summed before anything
    // is written.
    for (const auto& part : parts) count += part.size();
    const std::string header = npy_header(count);
    std::vector<std::span<const std::byte>> pieces;
    pieces.reserve(parts.size() + 1);
    pieces.push_back(std::as_bytes(std::span<const char>(header)));
    // Empty parts add no bytes, and with no parts at all the result is a valid file of shape (0,).
    for (const auto& part : parts) pieces.push_back(std::as_bytes(part));
    write_file_atomically(path, pieces);
}

}  // namespace tellwise
