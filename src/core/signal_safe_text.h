#pragma once
// Text building that is safe inside a signal handler: a fixed buffer, no
// allocation, no locale, no locks. Used by the crash path and the emergency
// log writer.
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace tellwise::detail {

class FixedText {
public:
    FixedText(char* buffer, std::size_t capacity) : buf_(buffer), cap_(capacity) { terminate(); }

    FixedText& add(const char* s);
    FixedText& add(const char* s, std::size_t n);
    FixedText& add(char c, std::size_t count = 1);
    FixedText& add_uint(std::uint64_t v, int min_width = 0, char pad = '0');
    FixedText& add_hex(std::uintptr_t v);
    // Left-aligned in `width` columns, never cut.
    FixedText& add_padded(const char* s, std::size_t width);

    const char* c_str() const { return buf_; }
    std::size_t size() const { return len_; }
    bool truncated() const { return truncated_; }
    void clear() { len_ = 0; truncated_ = false; terminate(); }

private:
    void terminate() { if (cap_) buf_[len_ < cap_ ? len_ : cap_ - 1] = '\0'; }
    char* buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
    bool truncated_ = false;
};

// Broken-down local time computed without localtime() (which takes locks):
// the UTC offset is captured once, outside any signal, by
// capture_local_offset(); daylight-saving changes after that are ignored.
struct CivilTime {
    int year, month, day, hour, minute, second;
    long microsecond;
};
void capture_local_offset();
CivilTime local_civil_time_now();
// Not signal-safe (localtime_r); also refreshes the captured offset, so the
// signal path follows daylight-saving changes as of the last log line.
CivilTime local_civil_time(std::time_t seconds, long microsecond = 0);

// "YYYY-MM-DD HH:MM:SS"
void add_log_time(FixedText& out, const CivilTime& t);
// "YYYY-MM-DDTHH:MM:SS.ffffff"
void add_iso_time(FixedText& out, const CivilTime& t);
// "YYYYMMDD_HHMMSS"
void add_compact_time(FixedText& out, const CivilTime& t);

}  // namespace tellwise::detail
