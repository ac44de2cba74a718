/*
 * Turns the header of a safetensors file into a map from tensor name to dtype, shape and byte
 * range, without touching the tensor data itself. The constructor does the work in one pass:
 * header length, JSON text, then one entry after another, with a final check across entries for
 * overlapping ranges. A problem ends construction with a WhisperError, so an object that exists
 * holds an index that passed. Afterwards find() is a plain lookup in that map.
 */
#include "whisper/internal/safetensors_file.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "whisper/whisper_error.h"

namespace tellwise::whisper {
namespace {

struct DTypeName {
    const char* name;
    DType dtype;
};
// Dtypes with a DType of their own. A name in neither this table nor the next one is an error.
constexpr DTypeName READABLE[] = {{"F32", DType::FLOAT32}, {"F16", DType::FLOAT16}, {"BF16", DType::BFLOAT16},
                                  {"I8", DType::INT8},     {"I16", DType::INT16},   {"I32", DType::INT32}};
// Valid in the format, but nothing this runtime can compute with.
constexpr const char* OTHER_DTYPES[] = {"F64", "I64", "U64", "U32", "U16", "U8", "BOOL", "F8_E4M3", "F8_E5M2"};

// Bytes taken by elements of a dtype from OTHER_DTYPES, so that their ranges can be checked too.
// The fall-through covers the one-byte types: U8, BOOL and both F8 variants.
std::uint64_t byte_count(std::uint64_t elements, const std::string& dtype) {
    if (dtype == "F64" || dtype == "I64" || dtype == "U64") return elements * 8;
    if (dtype == "U32") return elements * 4;
    if (dtype == "U16") return elements * 2;
    return elements;
}

}  // namespace

SafetensorsFile::SafetensorsFile(const ByteSource& source) : name_(source.name()) {
    // Throws on every call, and the code after each check relies on not being reached.
    auto fail = [&](const std::string& msg) -> void { throw WhisperError(fmt::format("{}: {}", name_, msg)); };
    if (source.size() < 8)
        fail(fmt::format("truncated: {} bytes, fewer than the 8 of the header length", source.size()));
    std::uint64_t header_bytes = 0;
    source.read(0, &header_bytes, 8);  // little-endian, as the machine (see stored_tensor.cpp)
    // Subtracting from the size, already known to be at least 8, cannot wrap, whereas 8 +
    // header_bytes could for a huge claimed length.
    if (header_bytes > source.size() - 8)
        fail(fmt::format("the header claims {} bytes, but only {} follow its length", header_bytes, source.size() - 8));
    // Must come before the allocation of the text below, which takes its size from the file.
    if (header_bytes > MAX_HEADER_BYTES)
        fail(fmt::format("a header of {} bytes is absurd (at most {})", header_bytes, MAX_HEADER_BYTES));
    const std::uint64_t data_start = 8 + header_bytes;
    const std::uint64_t data_size = source.size() - data_start;

    std::string text(static_cast<std::size_t>(header_bytes), '\0');
    source.read(8, text.data(), text.size());
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        fail(fmt::format("the header is not valid JSON ({})", e.what()));
    }
    if (!header.is_object()) fail("the header is not a JSON object");

    // Offsets here count from the start of the data, as in the header, and not from the start of
    // the file.
    struct Range {
        std::uint64_t begin, end;
        const std::string* name;
    };
    std::vector<Range> ranges;
    for (const auto& item : header.items()) {
        const std::string& name = item.key();
        const auto& info = item.value();
        if (name == "__metadata__") {
            if (!info.is_object()) fail("'__metadata__' is not a JSON object");
            continue;
        }
        auto bad = [&](const std::string& what) { fail(fmt::format("tensor '{}': {}", name, what)); };
        if (!info.is_object()) bad("its entry is not a JSON object");
        if (!info.contains("dtype") || !info["dtype"].is_string()) bad("'dtype' is missing or not a string");
        if (!info.contains("shape") || !info["shape"].is_array()) bad("'shape' is missing or not a list");
        if (!info.contains("data_offsets") || !info["data_offsets"].is_array() || info["data_offsets"].size() != 2)
            bad("'data_offsets' is missing or not a list of two offsets");

        Tensor t;
        t.dtype_name = info["dtype"].get<std::string>();
        const auto* readable = std::find_if(std::begin(READABLE), std::end(READABLE),
                                            [&](const DTypeName& d) { return t.dtype_name == d.name; });
        if (readable != std::end(READABLE)) {
            t.dtype = readable->dtype;
        } else if (std::find(std::begin(OTHER_DTYPES), std::end(OTHER_DTYPES), t.dtype_name) != std::end(OTHER_DTYPES)) {
            // The tensor still enters the index, with dtype left at its FLOAT32 default, so
            // readers must look at supported before they use dtype.
            t.supported = false;
        } else {
            bad(fmt::format("unknown dtype '{}'", t.dtype_name));
        }

        const auto& shape = info["shape"];
        if (shape.size() > MAX_RANK) bad(fmt::format("rank {} (at most {})", shape.size(), MAX_RANK));
        // Starting from 1 makes an empty shape a scalar with one element.
        std::uint64_t elements = 1;
        for (const auto& d : shape) {
            if (!d.is_number_unsigned()) bad("'shape' holds something that is not a size");
            const std::uint64_t dim = d.get<std::uint64_t>();
            // Keeps elements * 8 within 64 bits, 8 being the widest element size. With 4 elements
            // so far and a dimension of 2^60, the limit is (2^61 - 1) / 2^60 = 1, so the shape is
            // refused. The test for 0 avoids dividing by it.
            if (dim != 0 && elements > std::numeric_limits<std::uint64_t>::max() / 8 / dim)
                bad(fmt::format("a shape with {} at dimension {} is absurd", dim, t.shape.size()));
            elements *= dim;
            t.shape.push_back(static_cast<std::int64_t>(dim));
        }
        const auto& offsets = info["data_offsets"];
        if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned())
            bad("'data_offsets' holds something that is not an offset");
        const std::uint64_t begin = offsets[0].get<std::uint64_t>(), end = offsets[1].get<std::uint64_t>();
        if (begin > end) bad(fmt::format("data_offsets [{}, {}] run backwards", begin, end));
        if (end > data_size)
            bad(fmt::format("data_offsets [{}, {}] reach past the end of the data ({} bytes)", begin, end, data_size));
        // Shape [2, 3] needs 6 * 2 = 12 bytes as F16 and 6 * 8 = 48 as I64.
        const std::uint64_t want =
            t.supported ? elements * dtype_size(t.dtype) : byte_count(elements, t.dtype_name);
        if (end - begin != want)
            bad(fmt::format("shape {} of dtype {} needs {} bytes, data_offsets [{}, {}] hold {}",
                            StoredTensor{"", t.dtype, t.shape, {}}.shape_text(),
                            t.dtype_name, want, begin, end, end - begin));
        // From here on the offset counts from the start of the file: a 100-byte header and a begin
        // of 16 give 8 + 100 + 16 = 124.
        t.offset = data_start + begin;
        t.num_bytes = end - begin;
        auto [it, fresh] = tensors_.emplace(name, std::move(t));
        if (!fresh) bad("stored twice");
        // Empty tensors occupy nothing and stay out of the overlap check, where [4, 4] inside [0,
        // 8] would count as a clash. The name pointer refers to the map's key, which later
        // insertions into a std::map do not move.
        if (end > begin) ranges.push_back({begin, end, &it->first});
    }
    // Once sorted by begin, comparing neighbours is enough: if none of them overlap, the ends rise
    // along with the begins. Gaps between tensors are accepted.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].begin < ranges[i - 1].end)
            fail(fmt::format("tensors '{}' and '{}' overlap (bytes {} to {} and {} to {})", *ranges[i - 1].name,
                             *ranges[i].name, ranges[i - 1].begin, ranges[i - 1].end, ranges[i].begin, ranges[i].end));
}

// The pointer leads into tensors_ and is good only as long as this object's map.
const SafetensorsFile::Tensor* SafetensorsFile::find(const std::string& name) const {
    auto it = tensors_.find(name);
    return it == tensors_.end() ? nullptr : &it->second;
}

}  // namespace tellwise::whisper
