/*
 * Turns RFC 3339 text into a UTC instant and back. Parsing runs a Scanner once from left to right,
 * each step consuming its part from the front of the remaining text, so the steps must follow the
 * order of the text. The first step that fails throws a ParseFault, which parse_rfc3339 catches
 * and turns into the error text of its result, so no ParseFault leaves it. Checks that need the
 * whole date, and the shift from local time to UTC, come after the text has been used up.
 * Formatting is handed to the text library.
 */
#include "json/date_time.hpp"

#include <cstdlib>
#include <limits>

#include "text/case.hpp"
#include "text/rfc3339.hpp"
#include "text/white_space.hpp"

namespace vantrel::json {
namespace {

// An empty error marks success in DateTimeParse, so none of these texts may be empty.
constexpr std::string_view too_short = "premature end of input";
constexpr std::string_view invalid = "input contains invalid characters";
constexpr std::string_view too_long = "trailing input";
constexpr std::string_view out_of_range = "input is out of range";
// Years beyond four digits (written with a sign) are accepted up to this magnitude.
constexpr long long max_year = 9999;

// Thrown by the scanner below with one of the texts above.
struct ParseFault {
  // The view is copied into DateTimeParse::error and outlives the exception, so it must point at
  // text with static lifetime such as the constants above.
  std::string_view text;
};

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// A cursor over the date-time text.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  bool empty() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }

  // Blanks in the Unicode sense (the ASCII ones and the common wide spaces).
  void skip_blanks() {
    for (;;) {
      std::size_t length = blank_length();
      if (length == 0) return;
      rest_.remove_prefix(length);
    }
  }

  // One to `max_digits` decimal digits.
  long long number(std::size_t max_digits) {
    // An end of text and a wrong character are told apart here, so at least one digit is certain
    // once the loop starts.
    if (rest_.empty()) throw ParseFault{too_short};
    if (!is_ascii_digit(rest_.front())) throw ParseFault{invalid};
    long long value = 0;
    std::size_t used = 0;
    while (used < max_digits && used < rest_.size() && is_ascii_digit(rest_[used])) {
      // Keeps value * 10 + 9 within long long. Only a signed year can get this far, since the
      // other callers stop at nine digits or fewer.
      if (value > (std::numeric_limits<long long>::max() - 9) / 10) throw ParseFault{out_of_range};
      value = value * 10 + (rest_[used] - '0');
      ++used;
    }
    rest_.remove_prefix(used);
    return value;
  }

  // A field: blanks, then digits; the value must lie in [low, high].
  long long field(std::size_t max_digits, long long low, long long high) {
    // Fewer digits than max_digits are accepted, so "2025-3-1" reads as month 3 and day 1. Surplus
    // digits stay unread and make the next step fail: month "123" leaves "3" where '-' is
    // expected.
    skip_blanks();
    long long value = number(max_digits);
    if (value < low || value > high) throw ParseFault{out_of_range};
    return value;
  }

  void literal(char expected) {
    if (rest_.empty()) throw ParseFault{too_short};
    if (rest_.front() != expected) throw ParseFault{invalid};
    rest_.remove_prefix(1);
  }

  // Without a sign at most four digits are taken, so "12025-" stops after 1202 and fails on the
  // '5'. With a sign all digits are taken, and parse_rfc3339 checks the magnitude later.
  long long year() {
    skip_blanks();
    if (!rest_.empty() && (rest_.front() == '-' || rest_.front() == '+')) {
      bool negative = rest_.front() == '-';
      rest_.remove_prefix(1);
      long long value = number(std::numeric_limits<std::size_t>::max());
      return negative ? -value : value;
    }
    return number(4);
  }

  // An optional fraction of a second: up to nine digits count, further digits are ignored.
  std::uint32_t fraction() {
    if (rest_.empty() || rest_.front() != '.') return 0;
    rest_.remove_prefix(1);
    std::size_t before = rest_.size();
    // A '.' must be followed by at least one digit, because number() throws otherwise.
    long long digits = number(9);
    std::size_t used = before - rest_.size();
    static constexpr long long scale[] = {0, 100000000, 10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
    while (!rest_.empty() && is_ascii_digit(rest_.front())) rest_.remove_prefix(1);
    // Scales by the count of digits read to get nanoseconds: ".25" gives digits 25 and used 2, so
    // 25 * 10000000 = 250000000. Index 0 of the table is never reached.
    return static_cast<std::uint32_t>(digits * scale[used]);
  }

  // The zone as an offset east of UTC in seconds.
  long long zone() {
    skip_blanks();
    if (rest_.size() >= 3 && text::equals_ignoring_ascii_case(rest_.substr(0, 3), "utc")) {
      rest_.remove_prefix(3);
      return 0;
    }
    if (!rest_.empty() && (rest_.front() == 'Z' || rest_.front() == 'z')) {
      rest_.remove_prefix(1);
      return 0;
    }
    bool negative = false;
    if (rest_.starts_with('+')) {
      rest_.remove_prefix(1);
    } else if (rest_.starts_with('-')) {
      negative = true;
      rest_.remove_prefix(1);
    } else if (rest_.starts_with("\u2212")) {  // the minus sign character
      negative = true;
      // U+2212 takes three bytes in UTF-8.
      rest_.remove_prefix(3);
    } else {
      throw ParseFault{rest_.empty() ? too_short : invalid};
    }
    // Hours up to 99 pass here; the limit on the whole offset below narrows them. "+05:30" gives 5
    // * 3600 + 30 * 60 = 19800.
    long long hours = two_digits(9);
    while (!rest_.empty() && (rest_.front() == ':' || blank_length() > 0)) {
      rest_.remove_prefix(rest_.front() == ':' ? 1 : blank_length());
    }
    long long minutes = two_digits(5);
    long long offset = hours * 3600 + minutes * 60;
    // The offset must stay below a full day: 23:59 (86340) passes and 24:00 (86400) does not.
    if (offset >= 86400) throw ParseFault{out_of_range};
    return negative ? -offset : offset;
  }

 private:
  // Exactly two digits, the first at most `first_max` (a larger first digit is out of range).
  long long two_digits(int first_max) {
    if (rest_.size() < 2) throw ParseFault{too_short};
    char a = rest_[0];
    char b = rest_[1];
    // Both characters are checked before the range, so "9x" is reported as invalid characters and
    // not as out of range.
    if (!is_ascii_digit(a) || !is_ascii_digit(b)) throw ParseFault{invalid};
    if (a - '0' > first_max) throw ParseFault{out_of_range};
    rest_.remove_prefix(2);
    return (a - '0') * 10 + (b - '0');
  }

  std::size_t blank_length() const { return text::leading_white_space(rest_); }

  std::string_view rest_;
};

}  // namespace

// Rounds down instead of towards zero so that the nanoseconds stay non-negative before 1970: a
// quarter second before the epoch becomes -1 second plus 750000000 nanoseconds.
DateTime DateTime::from_time_point(std::chrono::system_clock::time_point point) {
  auto whole = std::chrono::floor<std::chrono::seconds>(point);
  auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(point - whole);
  return DateTime{whole, static_cast<std::uint32_t>(rest.count())};
}

std::chrono::system_clock::time_point DateTime::time_point() const {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(seconds +
                                                                           std::chrono::nanoseconds(nanoseconds));
}

DateTimeParse parse_rfc3339(std::string_view text) {
  try {
    Scanner in(text);
    long long year = in.year();
    in.skip_blanks();
    in.literal('-');
    long long month = in.field(2, 1, 12);
    in.skip_blanks();
    in.literal('-');
    long long day = in.field(2, 1, 31);
    // front() below needs at least one character. Blanks are not skipped first, since a blank may
    // itself be the separator.
    if (in.empty()) throw ParseFault{too_short};
    char separator = in.rest().front();
    if (separator != 'T' && separator != 't' && separator != ' ') throw ParseFault{invalid};
    in = Scanner(in.rest().substr(1));
    long long hour = in.field(2, 0, 23);
    in.skip_blanks();
    in.literal(':');
    long long minute = in.field(2, 0, 59);
    in.skip_blanks();
    in.literal(':');
    long long second = in.field(2, 0, 60);  // 60: a leap second, counted into the next minute
    std::uint32_t nanoseconds = in.fraction();
    long long offset = in.zone();
    // The scan is complete at this point, so a fault in the text is reported ahead of an
    // impossible date.
    if (!in.empty()) throw ParseFault{too_long};

    // Must come before the cast to int, as a signed year can be as large as a long long.
    if (year < -max_year || year > max_year) throw ParseFault{out_of_range};
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                     std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(day))};
    // The day was only checked against 31 so far; this rejects days the month lacks, such as
    // February 30.
    if (!date.ok()) throw ParseFault{out_of_range};
    std::chrono::sys_seconds local = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                                     std::chrono::minutes(minute) + std::chrono::seconds(second);
    // The offset is east of UTC, so it is subtracted: 09:30 at +02:00 becomes 07:30 UTC.
    std::chrono::sys_seconds utc = local - std::chrono::seconds(offset);
    // The instant must be writable again: its own year in UTC stays within the range too.
    int utc_year = static_cast<int>(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(utc)).year());
    // The shift can cross a year end: 9999-12-31T23:30:00-01:00 falls in year 10000 and is
    // refused.
    if (utc_year < -max_year || utc_year > max_year) throw ParseFault{out_of_range};
    return DateTimeParse{DateTime{utc, nanoseconds}, {}};
  } catch (const ParseFault& fault) {
    return DateTimeParse{DateTime{}, fault.text};
  }
}

std::string format_rfc3339(const DateTime& value) {
  return text::format_rfc3339(value.seconds, value.nanoseconds, text::UtcSuffix::z);
}

}  // namespace vantrel::json
