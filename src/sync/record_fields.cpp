/*
 * Reads typed fields out of JSON objects and provides small clock, text and UUID helpers. The
 * getters share one path: find() treats a missing key and a null alike, so both give the fallback,
 * and wrong_type() reports a value of another kind together with the field's name.
 */
#include "sync/record_fields.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>

#include <fmt/format.h>

namespace tellwise {
namespace record_fields {
namespace {

// The pointer leads into `object` itself, so it must not be kept beyond it.
const nlohmann::json* find(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// [[noreturn]] is what lets get_int64() end in this call without a return value.
[[noreturn]] void wrong_type(const char* key, const char* expected, const nlohmann::json& value) {
    throw SyncRecordError(fmt::format("field '{}' must be {}, not {}", key, expected, value.type_name()));
}

}  // namespace

void require_object(const nlohmann::json& value, std::string_view what) {
    if (!value.is_object()) throw SyncRecordError(fmt::format("{} must be a JSON object, not {}", what, value.type_name()));
}

std::string get_string(const nlohmann::json& object, const char* key, std::string fallback) {
    const auto* v = find(object, key);
    if (!v) return fallback;
    if (!v->is_string()) wrong_type(key, "a string", *v);
    return v->get<std::string>();
}

bool get_bool(const nlohmann::json& object, const char* key, bool fallback) {
    const auto* v = find(object, key);
    if (!v) return fallback;
    if (!v->is_boolean()) wrong_type(key, "a boolean", *v);
    return v->get<bool>();
}

std::int64_t get_int64(const nlohmann::json& object, const char* key, std::int64_t fallback) {
    const auto* v = find(object, key);
    if (!v) return fallback;
    // Tested first because the library counts unsigned values as integers too: 9223372036854775808
    // would otherwise pass the test below and turn negative.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw SyncRecordError(fmt::format("field '{}' is out of range", key));
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    // Parsed 1.0 ends here as well, being stored as a floating-point number.
    wrong_type(key, "a whole number", *v);
}

}  // namespace record_fields

std::int64_t current_time_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    // `i` counts bytes, `n` characters: for "é1" and a count of 1, `i` goes to 1, then past the
    // continuation byte to 2, and both bytes of "é" are returned.
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n) {
        ++i;
        // Continuation bytes (10xxxxxx) belong to the character before.
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text.substr(0, i));
}

std::string new_uuid4() {
    // One generator per thread needs no lock; it is seeded once, on the thread's first call.
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::array<unsigned char, 16> bytes;
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t r = engine();
        // Two 64-bit draws fill the 16 bytes, lowest byte first.
        for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(r >> (8 * j));
    }
    // 0xAB becomes 0x4B here; below, 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Gives groups of 8-4-4-4-12 digits: 32 digits and 4 dashes make 36.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

}  // namespace tellwise
