#pragma once
// Reading the fields of the sync records out of JSON objects that come from
// another device: a missing (or null) field takes its default, a field of
// another JSON type is an error naming the field.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tellwise {

// A record that cannot be built from its JSON. The HTTP routes answer it
// with 400 and this text.
class SyncRecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace record_fields {

// Throws SyncRecordError unless `value` is a JSON object.
void require_object(const nlohmann::json& value, std::string_view what);

std::string get_string(const nlohmann::json& object, const char* key, std::string fallback = {});
bool get_bool(const nlohmann::json& object, const char* key, bool fallback = false);
// Whole numbers only (a fraction such as 1.5 is a type error), within the
// signed 64-bit range.
std::int64_t get_int64(const nlohmann::json& object, const char* key, std::int64_t fallback = 0);

}  // namespace record_fields

// Milliseconds since the Unix epoch, now.
std::int64_t current_time_ms();

// The first `count` characters (code points) of UTF-8 text, never cutting a
// character in half.
std::string utf8_prefix(std::string_view text, std::size_t count);

// A new random (version 4) UUID in the 36-character lower-case form.
std::string new_uuid4();

}  // namespace tellwise
