/*
 * Builds text in a caller's buffer and turns clock time into calendar fields by plain arithmetic.
 * The text and number writers end in the single-character add, the one place that checks capacity.
 * capture_local_offset and local_civil_time store the UTC offset that local_civil_time_now reads,
 * so one of them must run first or its times come out in UTC.
 */
#include "core/signal_safe_text.h"

#include <atomic>
#include <cstring>
#include <ctime>

namespace tellwise::detail {

FixedText& FixedText::add(const char* s) { return s ? add(s, std::strlen(s)) : *this; }

FixedText& FixedText::add(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) add(s[i]);
    return *this;
}

FixedText& FixedText::add(char c, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Keeps one place for the terminator: a capacity of 8 holds 7 characters. The rest is
        // dropped, and the flag stays set until clear().
        if (len_ + 1 >= cap_) {
            truncated_ = true;
            break;
        }
        buf_[len_++] = c;
    }
    terminate();
    return *this;
}

FixedText& FixedText::add_uint(std::uint64_t v, int min_width, char pad) {
    char digits[24];
    int n = 0;
    // Digits come out last first, and zero still yields one. For 42 with width 4, "2" and "4" are
    // stored, two zeros are added, then the digits go out backwards: "0042".
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < min_width; ++i) add(pad);
    while (n > 0) add(digits[--n]);
    return *this;
}

FixedText& FixedText::add_hex(std::uintptr_t v) {
    add("0x");
    // Starts at the top four bits, so leading zeros are kept and the width is fixed.
    for (int shift = static_cast<int>(sizeof v * 8) - 4; shift >= 0; shift -= 4)
        add("0123456789abcdef"[(v >> shift) & 0xF]);
    return *this;
}

FixedText& FixedText::add_padded(const char* s, std::size_t width) {
    const std::size_t n = std::strlen(s);
    add(s, n);
    if (n < width) add(' ', width - n);
    return *this;
}

namespace {

std::atomic<long> g_utc_offset_seconds{0};

// Howard Hinnant's days-to-civil conversion.
void civil_from_days(long long z, int& y, int& m, int& d) {
    // Counts from 1 March of year 0, which puts the leap day at the end of each year. Day 0
    // becomes 719468: era 4, year 1969, day 306 of that year, month index 10, hence 1 January, and
    // the year moves on to 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

void capture_local_offset() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    g_utc_offset_seconds.store(local.tm_gmtoff);
}

CivilTime local_civil_time_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    long long secs = static_cast<long long>(ts.tv_sec) + g_utc_offset_seconds.load();
    // Rounds down before 1970 too: -1 gives day -1 and second 86399, that is 23:59:59 the day
    // before.
    long long days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    long long rem = secs - days * 86400;
    CivilTime t{};
    civil_from_days(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rem / 3600);
    t.minute = static_cast<int>(rem / 60 % 60);
    t.second = static_cast<int>(rem % 60);
    t.microsecond = ts.tv_nsec / 1000;
    return t;
}

CivilTime local_civil_time(std::time_t seconds, long microsecond) {
    std::tm local{};
    localtime_r(&seconds, &local);
    g_utc_offset_seconds.store(local.tm_gmtoff);
    return CivilTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, microsecond};
}

void add_log_time(FixedText& out, const CivilTime& t) {
    out.add_uint(t.year, 4).add('-').add_uint(t.month, 2).add('-').add_uint(t.day, 2);
    out.add(' ').add_uint(t.hour, 2).add(':').add_uint(t.minute, 2).add(':').add_uint(t.second, 2);
}

void add_iso_time(FixedText& out, const CivilTime& t) {
    out.add_uint(t.year, 4).add('-').add_uint(t.month, 2).add('-').add_uint(t.day, 2);
    out.add('T').add_uint(t.hour, 2).add(':').add_uint(t.minute, 2).add(':').add_uint(t.second, 2);
    // Padded to six digits, so 1500 microseconds read ".001500" and not ".1500".
    out.add('.').add_uint(static_cast<std::uint64_t>(t.microsecond), 6);
}

void add_compact_time(FixedText& out, const CivilTime& t) {
    out.add_uint(t.year, 4).add_uint(t.month, 2).add_uint(t.day, 2).add('_');
    out.add_uint(t.hour, 2).add_uint(t.minute, 2).add_uint(t.second, 2);
}

}  // namespace tellwise::detail
