/*
 * Turns clock times into UTC text and back, and ages into short labels. Both formatters share one
 * routine for date and time, and the precise one puts nine fraction digits before the Z. The
 * parser accepts any offset up to 23:59, converts to UTC and returns nothing for malformed text.
 * Ages are counted in whole seconds.
 */
#include "timestamp.hpp"

#include <cstdio>

namespace pelm {
namespace {

using namespace std::chrono;

std::string format_date_time(sys_seconds secs) {
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{secs - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

// Reads exactly `n` decimal digits at `pos`; `out` is left untouched when the text is too short or
// holds another character.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) {
    return false;
  }
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string format_rfc3339(Clock::time_point t) {
  return format_date_time(floor<seconds>(t)) + "Z";
}

std::string format_rfc3339_precise(Clock::time_point t) {
  // Rounding down, not toward zero, keeps the fraction positive before 1970: -0.25 s becomes
  // second -1 plus 750000000 ns.
  auto secs = floor<seconds>(t);
  auto nanos = duration_cast<nanoseconds>(t - secs).count();
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
  return format_date_time(secs) + frac + "Z";
}

std::optional<Clock::time_point> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  nanoseconds frac{0};
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long long scale = 100000000;
    long long value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are read but dropped, since scale has reached 0; ".5" gives
      // 500000000 ns.
      if (scale > 0) {
        value += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) {
      return std::nullopt;
    }
    frac = nanoseconds{value};
  }
  minutes offset{0};
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = hours{oh} + minutes{om};
    if (s[pos] == '-') {
      // Local time is ahead of UTC by the offset, so it is subtracted below: 12:00+02:00 is
      // 10:00Z.
      offset = -offset;
    }
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) {
    return std::nullopt;
  }
  // A time the clock cannot hold (its nanoseconds span the years 1677 to
  // 2262) is no time pelm wrote: refused before it overflows the clock.
  const sys_seconds secs = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} - offset;
  const auto earliest = ceil<seconds>(Clock::time_point::min().time_since_epoch());
  // The spare second leaves room for the fraction, which is added only after this check.
  const auto latest = floor<seconds>(Clock::time_point::max().time_since_epoch()) - seconds{1};
  if (secs.time_since_epoch() < earliest || secs.time_since_epoch() > latest) {
    return std::nullopt;
  }
  return Clock::time_point{duration_cast<Clock::duration>(secs.time_since_epoch()) +
                           duration_cast<Clock::duration>(frac)};
}

std::chrono::seconds age_of(Clock::time_point t) {
  // Negative when `t` lies in the future; format_age() shows that as 0s.
  return floor<seconds>(Clock::now()).time_since_epoch() - floor<seconds>(t).time_since_epoch();
}

std::string format_age(std::chrono::seconds age) {
  long long s = age.count() < 0 ? 0 : age.count();
  if (s < 60) {
    return std::to_string(s) + "s";
  }
  if (s < 3600) {
    return std::to_string(s / 60) + "m";
  }
  if (s < 86400) {
    return std::to_string(s / 3600) + "h" + std::to_string(s % 3600 / 60) + "m";
  }
  // The two largest units are kept and the rest is cut off: 90000 s gives 1d1h, 5400 s gives
  // 1h30m.
  return std::to_string(s / 86400) + "d" + std::to_string(s % 86400 / 3600) + "h";
}

}  // namespace pelm
