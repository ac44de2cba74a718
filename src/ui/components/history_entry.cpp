/*
 * Reads single members out of a loosely typed JSON record. The readers share one lookup that turns
 * a record of the wrong kind, a missing key and a null into the same null pointer. The text and
 * number readers then check the kind themselves, while the timestamp is handed over in whatever
 * kind it has.
 */
#include "ui/components/history_entry.h"

#include <cmath>
#include <limits>

namespace tellwise {

namespace {

// A JSON number as a whole number, cut towards zero; absent for anything
// else, and for values no whole number can hold.
std::optional<long long> whole_number(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // Unsigned values count as integers too, and one such as 9223372036854775808 would turn
        // negative in a long long.
        if (value.is_number_unsigned() &&
            value.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            return std::nullopt;
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        // Cutting comes before the range test, so 12.9 gives 12 and -0.5 gives 0.
        const double d = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything from it up does not fit.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
        return static_cast<long long>(d);
    }
    return std::nullopt;
}

}  // namespace

const nlohmann::json* HistoryEntry::member(const char* name) const {
    if (!record_.is_object()) return nullptr;
    const auto it = record_.find(name);
    if (it == record_.end() || it->is_null()) return nullptr;
    return &*it;
}

QString HistoryEntry::text() const {
    const nlohmann::json* value = member("text");
    if (!value || !value->is_string()) return {};
    return QString::fromStdString(value->get_ref<const std::string&>());
}

std::optional<QString> HistoryEntry::time_text() const {
    const nlohmann::json* value = member("time");
    if (!value || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get_ref<const std::string&>());
}

long long HistoryEntry::word_count() const {
    // An unusable `words` does not end the search: "many" there with a `word_count` of 7 gives 7.
    // A `words` of 0 is a number and is returned.
    for (const char* name : {"words", "word_count"}) {
        if (const nlohmann::json* value = member(name)) {
            if (const auto n = whole_number(*value)) return *n;
        }
    }
    return 0;
}

std::optional<nlohmann::json> HistoryEntry::timestamp() const {
    const nlohmann::json* value = member("timestamp");
    if (!value) return std::nullopt;
    return *value;
}

}  // namespace tellwise
