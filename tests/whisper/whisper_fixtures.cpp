/*
 * Loads test data from disk and builds the paths and options the tests start from. Both binary
 * readers take the whole file into a string, check its signature, find the payload through the
 * header fields and copy the numbers out with memcpy, which avoids unaligned reads but expects a
 * little-endian host. Content they cannot use ends in a std::runtime_error. The path functions
 * only compose names, so tests check that a fixture exists before reading it.
 */
#include "whisper_fixtures.h"

#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "core/paths.h"
#include "support/test_support.h"

namespace tellwise::test {

NpyArray read_npy_array(const std::filesystem::path& path) {
    const std::string raw = read_file(path);
    if (raw.size() < 10 || raw.compare(0, 6, "\x93NUMPY") != 0) throw std::runtime_error("not npy: " + path.string());
    const int major = static_cast<unsigned char>(raw[6]);
    std::size_t header_len, offset;
    if (major == 1) {
        // The length is little-endian, low byte first: 0x76 0x00 gives 118, so the data starts at
        // byte 128. Without the unsigned casts, a byte from 0x80 up could turn negative where char
        // is signed.
        header_len = static_cast<unsigned char>(raw[8]) | (static_cast<unsigned char>(raw[9]) << 8);
        offset = 10;
    } else {
        std::uint32_t n;
        std::memcpy(&n, raw.data() + 8, 4);
        header_len = n;
        offset = 12;
    }
    const std::string header = raw.substr(offset, header_len);
    if (header.find("'<f4'") == std::string::npos) throw std::runtime_error("not float32: " + path.string());
    std::smatch m;
    if (!std::regex_search(header, m, std::regex(R"('shape': \(([^)]*)\))"))) throw std::runtime_error("no shape");
    NpyArray a;
    // Starting from 1 lets an empty shape, (), stand for a single value; (3, 80) gives 240.
    std::int64_t total = 1;
    // The iterator below keeps pointers into this string and to the regex, so both need names that
    // outlive the loop.
    std::string dims = m[1];
    std::regex num(R"(\d+)");
    for (auto it = std::sregex_iterator(dims.begin(), dims.end(), num); it != std::sregex_iterator(); ++it) {
        a.shape.push_back(std::stoll(it->str()));
        total *= a.shape.back();
    }
    a.data.resize(static_cast<std::size_t>(total));
    if (raw.size() < offset + header_len + a.data.size() * 4) throw std::runtime_error("truncated npy");
    std::memcpy(a.data.data(), raw.data() + offset + header_len, a.data.size() * 4);
    return a;
}

std::vector<float> read_wav(const std::filesystem::path& path) {
    const std::string raw = read_file(path);
    if (raw.size() < 12 || raw.compare(0, 4, "RIFF") != 0 || raw.compare(8, 4, "WAVE") != 0)
        throw std::runtime_error("not a WAV file: " + path.string());
    std::size_t pos = 12;
    int format = 0, channels = 0, bits = 0;
    while (pos + 8 <= raw.size()) {
        const std::string id = raw.substr(pos, 4);
        std::uint32_t size;
        std::memcpy(&size, raw.data() + pos + 4, 4);
        const std::size_t body = pos + 8;
        if (id == "fmt ") {
            std::uint16_t f, c, b;
            std::memcpy(&f, raw.data() + body, 2);
            std::memcpy(&c, raw.data() + body + 2, 2);
            std::memcpy(&b, raw.data() + body + 14, 2);
            format = f, channels = c, bits = b;
        } else if (id == "data") {
            // The count is still 0 if no fmt chunk came first, so such a file is refused here too.
            if (channels != 1) throw std::runtime_error("expected mono: " + path.string());
            std::vector<float> out;
            // A declared size larger than the rest of the file is cut to the bytes present.
            const std::size_t n = std::min<std::size_t>(size, raw.size() - body);
            if (format == 3 && bits == 32) {
                out.resize(n / 4);
                std::memcpy(out.data(), raw.data() + body, out.size() * 4);
            } else if (format == 1 && bits == 16) {
                out.resize(n / 2);
                for (std::size_t i = 0; i < out.size(); ++i) {
                    std::int16_t v;
                    std::memcpy(&v, raw.data() + body + 2 * i, 2);
                    // Maps -32768 to -1.0 and 32767 to just under 1.0.
                    out[i] = v / 32768.0f;
                }
            } else {
                throw std::runtime_error("unsupported WAV encoding: " + path.string());
            }
            return out;
        }
        // Chunks start at even offsets: a body of 5 bytes is followed by one pad byte that its
        // size does not count.
        pos = body + size + (size & 1);
    }
    throw std::runtime_error("no data chunk: " + path.string());
}

nlohmann::json read_json(const std::filesystem::path& path) { return nlohmann::json::parse(read_file(path)); }

WhisperModelOptions model_options(const std::string& compute_type, int threads, const std::string& vad_model_path,
                                  const std::string& device) {
    WhisperModelOptions o;
    o.device = device;
    o.compute_type = compute_type;
    o.threads = threads;
    o.vad_model_path = vad_model_path;
    return o;
}

std::filesystem::path whisper_dir() { return shared_dir() / "whisper"; }
std::filesystem::path tiny_model_dir() { return whisper_dir() / "models" / "tiny-test"; }
std::filesystem::path golden_dir() { return whisper_dir() / "golden"; }
// The weights come from the application's resources, not from the shared test folder like the
// other fixtures.
std::filesystem::path silero_weights() { return get_resource_path("models/silero_vad_v6.bin"); }

}  // namespace tellwise::test
