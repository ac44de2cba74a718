#pragma once
// One history record, as history.json keeps it: a JSON object.
//
//   HistoryEntry entry(nlohmann::json{{"id", 3}, {"text", "hello"}, {"timestamp", 1.7e9}});
//   entry.text();          // "hello"
//   entry.record()["id"];  // members the card does not read travel with it
//
// The widgets read a few members and hand the whole record back unchanged with
// every signal, so the members they do not know (the phone's uuid and title,
// the frost skin's time_str) survive the round trip. A record that is not an
// object, or a member of the wrong kind, reads as missing.
#include <QMetaType>
#include <QString>
#include <optional>

#include <nlohmann/json.hpp>

namespace tellwise {

class HistoryEntry {
public:
    HistoryEntry() = default;
    explicit HistoryEntry(nlohmann::json record) : record_(std::move(record)) {}

    const nlohmann::json& record() const { return record_; }

    // `text`; empty when missing.
    QString text() const;
    // `time`, a ready-made time text, when it is text.
    std::optional<QString> time_text() const;
    // `words`, else `word_count`, as a whole number; 0 when neither is a number.
    long long word_count() const;
    // `timestamp` (seconds since the epoch, or a text shown as it is); absent
    // when missing or null.
    std::optional<nlohmann::json> timestamp() const;

    bool operator==(const HistoryEntry& other) const { return record_ == other.record_; }

private:
    const nlohmann::json* member(const char* name) const;

    nlohmann::json record_ = nlohmann::json::object();
};

}  // namespace tellwise

Q_DECLARE_METATYPE(tellwise::HistoryEntry)
