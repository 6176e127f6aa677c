// The date-time forms a "DateTime" sensor may print, each a sequence of fields and literals.
#include <strings.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "qenDuvoAgent/sensor/validate.h"

namespace sensor {
namespace {

enum class Kind {
  Text,         // the literal, exactly
  Blank,        // one or more blanks
  Weekday,      // "Mon"
  LongWeekday,  // "Monday"
  MonthName,    // "Jan"
  Month,        // 01-12
  Day,          // one or two digits
  Day2,         // two digits
  Year4,
  Year2,        // 69-99 are 1969-1999, 00-68 are 2000-2068
  Hour,         // one or two digits, 0-23
  Hour12,       // one or two digits, 0-12
  Minute,       // two digits
  Second,       // two digits, then maybe a fraction after "." or ","
  Zone,         // an abbreviation in capitals: UTC, CET, CEST
  Offset,       // +hhmm or -hhmm
  ZoneRFC3339,  // Z, +hh:mm or -hh:mm
  AmPm,         // AM or PM
};

struct Token {
  Kind kind;
  std::string_view text = {};
};

using Form = std::vector<Token>;

Token T(std::string_view text) { return {Kind::Text, text}; }

// In the order they are tried. RFC 3339 with a fraction needs no form of its own: seconds
// take a fraction in every form.
std::vector<Form> MakeForms() {
  using enum Kind;
  const Token blank{Blank};
  const std::initializer_list<Token> clock = {{Hour}, T(":"), {Minute}, T(":"), {Second}};
  const auto with = [](std::initializer_list<std::initializer_list<Token>> parts) {
    Form form;
    for (const auto& part : parts) form.insert(form.end(), part.begin(), part.end());
    return form;
  };
  return {
      with({{{Year4}, T("-"), {Month}, T("-"), {Day2}, T("T")}, clock, {{ZoneRFC3339}}}),
      with({{{Weekday}, blank, {MonthName}, blank, {Day}, blank}, clock, {blank, {Year4}}}),
      with({{{Weekday}, blank, {MonthName}, blank, {Day}, blank}, clock, {blank, {Zone}, blank, {Year4}}}),
      with({{{Weekday}, blank, {MonthName}, blank, {Day2}, blank}, clock, {blank, {Offset}, blank, {Year4}}}),
      with({{{Day2}, blank, {MonthName}, blank, {Year2}, blank, {Hour}, T(":"), {Minute}, blank, {Zone}}}),
      with({{{Day2}, blank, {MonthName}, blank, {Year2}, blank, {Hour}, T(":"), {Minute}, blank, {Offset}}}),
      with({{{LongWeekday}, T(","), blank, {Day2}, T("-"), {MonthName}, T("-"), {Year2}, blank}, clock,
            {blank, {Zone}}}),
      with({{{Weekday}, T(","), blank, {Day2}, blank, {MonthName}, blank, {Year4}, blank}, clock, {blank, {Zone}}}),
      with({{{Weekday}, T(","), blank, {Day2}, blank, {MonthName}, blank, {Year4}, blank}, clock,
            {blank, {Offset}}}),
      with({{{Hour12}, T(":"), {Minute}, {AmPm}}}),
  };
}

constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// What the fields said; a field absent from the form stays as it is here.
struct Fields {
  int year = 2000;  // a leap year, so 29 February passes a form without a year
  int month = 1;
  int day = 1;
  int hour = 0;
  int hourLimit = 23;
  int minute = 0;
  int second = 0;
  int offsetHour = 0;
  int offsetMinute = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}
  bool AtEnd() const { return rest_.empty(); }

  bool Literal(std::string_view text) {
    if (!rest_.starts_with(text)) return false;
    rest_.remove_prefix(text.size());
    return true;
  }

  bool Blanks() {
    const size_t count = rest_.find_first_not_of(' ');
    if (count == 0) return false;
    rest_.remove_prefix(count == std::string_view::npos ? rest_.size() : count);
    return true;
  }

  // Between `least` and `most` digits as a number.
  std::optional<int> Number(size_t least, size_t most) {
    size_t count = 0;
    int value = 0;
    while (count < most && count < rest_.size() && IsDigit(rest_[count])) value = value * 10 + (rest_[count++] - '0');
    if (count < least) return std::nullopt;
    rest_.remove_prefix(count);
    return value;
  }

  // The index of the name that the text starts with, in any letter case; `length` letters of
  // each name are compared (0: all of it).
  template <size_t N>
  std::optional<int> Name(const std::array<std::string_view, N>& names, size_t length) {
    for (size_t i = 0; i < N; ++i) {
      const std::string_view name = length == 0 ? names[i] : names[i].substr(0, length);
      if (rest_.size() >= name.size() && strncasecmp(rest_.data(), name.data(), name.size()) == 0) {
        rest_.remove_prefix(name.size());
        return static_cast<int>(i);
      }
    }
    return std::nullopt;
  }

  bool Zone() {
    size_t count = 0;
    while (count < rest_.size() && IsUpper(rest_[count])) ++count;
    if (count < 3 || count > 5) return false;
    rest_.remove_prefix(count);
    return true;
  }

  // "." or "," and at least one digit.
  void Fraction() {
    if (rest_.size() < 2 || (rest_[0] != '.' && rest_[0] != ',') || !IsDigit(rest_[1])) return;
    rest_.remove_prefix(1);
    (void)Number(1, rest_.size());
  }

  bool Sign() { return Literal("+") || Literal("-"); }

 private:
  std::string_view rest_;
};

bool Assign(std::optional<int> value, int& field) {
  if (value) field = *value;
  return value.has_value();
}

bool ReadToken(Reader& in, const Token& token, Fields& fields) {
  switch (token.kind) {
    case Kind::Text: return in.Literal(token.text);
    case Kind::Blank: return in.Blanks();
    case Kind::Weekday: return in.Name(kWeekdays, 3).has_value();
    case Kind::LongWeekday: return in.Name(kWeekdays, 0).has_value();
    case Kind::MonthName: {
      const auto month = in.Name(kMonths, 0);
      return Assign(month ? std::optional(*month + 1) : std::nullopt, fields.month);
    }
    case Kind::Month: return Assign(in.Number(2, 2), fields.month);
    case Kind::Day: return Assign(in.Number(1, 2), fields.day);
    case Kind::Day2: return Assign(in.Number(2, 2), fields.day);
    case Kind::Year4: return Assign(in.Number(4, 4), fields.year);
    case Kind::Year2: {
      const auto year = in.Number(2, 2);
      return Assign(year ? std::optional(*year + (*year >= 69 ? 1900 : 2000)) : std::nullopt, fields.year);
    }
    case Kind::Hour: return Assign(in.Number(1, 2), fields.hour);
    case Kind::Hour12:
      fields.hourLimit = 12;
      return Assign(in.Number(1, 2), fields.hour);
    case Kind::Minute: return Assign(in.Number(2, 2), fields.minute);
    case Kind::Second:
      if (!Assign(in.Number(2, 2), fields.second)) return false;
      in.Fraction();
      return true;
    case Kind::Zone: return in.Zone();
    case Kind::Offset:
      return in.Sign() && Assign(in.Number(2, 2), fields.offsetHour) && Assign(in.Number(2, 2), fields.offsetMinute);
    case Kind::ZoneRFC3339:
      return in.Literal("Z") || (in.Sign() && Assign(in.Number(2, 2), fields.offsetHour) && in.Literal(":") &&
                                 Assign(in.Number(2, 2), fields.offsetMinute));
    case Kind::AmPm: return in.Literal("AM") || in.Literal("PM");
  }
  return false;
}

int DaysIn(int month, int year) {
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<size_t>(month - 1)];
}

bool InRange(const Fields& f) {
  return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= DaysIn(f.month, f.year) && f.hour <= f.hourLimit &&
         f.minute <= 59 && f.second <= 59 && f.offsetHour <= 23 && f.offsetMinute <= 59;
}

bool Matches(std::string_view text, const Form& form) {
  Reader in(text);
  Fields fields;
  for (const Token& token : form) {
    if (!ReadToken(in, token, fields)) return false;
  }
  return in.AtEnd() && InRange(fields);
}

}  // namespace

bool checkDateTime(std::string_view text) {
  static const std::vector<Form> forms = MakeForms();
  for (const Form& form : forms) {
    if (Matches(text, form)) return true;
  }
  return false;
}

}  // namespace sensor
