// The run functions of "generate doc manpage" and "generate doc markdown".
#include <array>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "cli/generate/doc.h"
#include "cli/internal/text.h"

#ifndef KELP_RIGHTS_HOLDER
// A build may define its own holder. The text ends up in the man page header between "(c) " and
// the years.
#define KELP_RIGHTS_HOLDER "The kelp-ctrl Authors"
#endif

namespace kelp::cli::generate {
namespace {

// Quoted in error messages only. The reading order is spelled out in ParseRFC2822, whose element
// names such as "02" and "-0700" repeat parts of this layout, so a change has to be made in both.
constexpr const char* kDateLayout = "Mon, 02 Jan 2006 15:04:05 -0700";
// Indexed by tm_wday, where 0 is Sunday; kMonths is indexed by tm_mon, where 0 is January. The
// order of both tables matters.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm localNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

// The result is the default of current-date and goes back through ParseRFC2822 when the flag is
// not given, so both have to agree on the layout.
std::string formatRFC2822(const std::tm& tm) {
  char buf[64];
  // The offset comes in seconds. The sign is split off before dividing, so that both parts are
  // positive: -34200 seconds are -570 minutes and print as -0930.
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kWeekdays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60, off % 60);
  return buf;
}

// Reads the layout's elements one by one from text.
class DateReader {
 public:
  // Holds views only, so the text must outlive the reader.
  explicit DateReader(std::string_view text) : text_(text), rest_(text) {}

  // The index counts from 0 and may be null when the caller does not need it, as for the weekday,
  // which is read but not compared with the date.
  bool Word(const char* const* names, int count, const char* elem, int* index) {
    for (int i = 0; i < count; ++i) {
      std::string_view n = names[i];
      if (rest_.substr(0, n.size()) == n) {
        rest_.remove_prefix(n.size());
        if (index) *index = i;
        return true;
      }
    }
    return fail(elem);
  }
  bool Literal(std::string_view lit) {
    if (rest_.substr(0, lit.size()) == lit) {
      rest_.remove_prefix(lit.size());
      return true;
    }
    return fail(lit);
  }
  // Takes exactly n digits and consumes nothing on failure, so the error quotes the text from the
  // start of the element: "5 Mar 2024" read as two digits fails at the blank and is reported
  // whole.
  bool Digits(size_t n, const char* elem, int* value) {
    if (rest_.size() < n) return fail(elem);
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (rest_[i] < '0' || rest_[i] > '9') return fail(elem);
      v = v * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(n);
    *value = v;
    return true;
  }
  bool end() { return rest_.empty() || failWith(": extra text: " + cli::internal::Quote(rest_)); }
  bool Range(bool ok, const char* what) { return ok || failWith(std::string(": ") + what + " out of range"); }

  // Meaningful only after a step has returned false, since why_ is set there.
  Error error() const {
    return Errorf("parsing time {} as {}{}", cli::internal::Quote(text_), cli::internal::Quote(kDateLayout), why_);
  }

 private:
  bool fail(std::string_view elem) {
    return failWith(": cannot parse " + cli::internal::Quote(rest_) + " as " + cli::internal::Quote(elem));
  }
  bool failWith(std::string why) {
    why_ = std::move(why);
    return false;
  }

  std::string_view text_;
  std::string_view rest_;
  std::string why_;
};

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month counts from 1, unlike the index that Word delivers; a value outside 1 to 12 would read
// past the table.
int daysIn(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

Result<ManDate> ParseRFC2822(const std::string& text) {
  DateReader r(text);
  int day = 0, month = 0, year = 0, hh = 0, mm = 0, ss = 0, zh = 0, zm = 0;
  // The chain stops at the first step that fails, so why_ describes that one.
  bool ok = r.Word(kWeekdays, 7, "Mon", nullptr) && r.Literal(", ") && r.Digits(2, "02", &day) && r.Literal(" ") &&
            r.Word(kMonths, 12, "Jan", &month) && r.Literal(" ") && r.Digits(4, "2006", &year) && r.Literal(" ") &&
            r.Digits(2, "15", &hh) && r.Literal(":") && r.Digits(2, "04", &mm) && r.Literal(":") &&
            r.Digits(2, "05", &ss) && r.Literal(" ");
  if (ok) {
    int sign = 0;
    // Sign, hours and minutes all go by the name "-0700", so a zone such as MST is reported
    // against the whole element.
    ok = r.Word(std::array<const char*, 2>{"+", "-"}.data(), 2, "-0700", &sign) && r.Digits(2, "-0700", &zh) &&
         r.Digits(2, "-0700", &zm) && r.end();
  }
  // Ranges come after the whole text is read, because the day needs month and year: 29 Feb 2019
  // fails since daysIn(2, 2019) is 28.
  ok = ok && r.Range(hh < 24, "hour") && r.Range(mm < 60, "minute") && r.Range(ss < 60, "second") &&
       r.Range(day >= 1 && day <= daysIn(month + 1, year), "day") && r.Range(zm < 60, "time zone offset");
  if (!ok) return r.error();
  return ManDate{year, month + 1};
}

void initGenDoc(Command& manpage) {
  std::tm now = localNow();
  manpage.Flags().Int("year", "", now.tm_year + 1900, "The year this work was created");
  manpage.Flags().String("current-date", "", formatRFC2822(now), "Date of the current version in RFC 2822");
}

Error genDocManCmdRunE(Command& cmd, const std::vector<std::string>& args) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(args.at(0), ec);
  if (ec) return Errorf("unable to resolve {}: {}", args.at(0), ec.message());
  auto year = cmd.Flags().GetInt("year");
  if (!year.ok()) return year.error();
  const int current = localNow().tm_year + 1900;
  // With 2024 as the current year, 2024 gives "2024" and 2021 gives "2021-2024".
  std::string years = *year == current ? std::to_string(*year) : std::to_string(*year) + "-" + std::to_string(current);
  auto dateText = cmd.Flags().GetString("current-date");
  if (!dateText.ok()) return dateText.error();
  auto date = ParseRFC2822(*dateText);
  if (!date.ok()) return date.error();
  Command& root = cmd.Root();
  ManHeader header{
      .title = cli::internal::ToUpper(root.Name()),
      .section = "1",
      .date = std::string(kMonths[date->month - 1]) + " " + std::to_string(date->year),
      .source = std::string("(c) ") + KELP_RIGHTS_HOLDER + " " + years,
      .manual = "System Manager's Manual",
  };
  // Flags and date have been checked by now, so a bad value leaves no pages behind.
  return GenManTree(root, header, dir.string(), "-");
}

Error genDocMdCmdRunE(Command& cmd, const std::vector<std::string>& args) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(args.at(0), ec);
  if (ec) return Errorf("unable to resolve {}: {}", args.at(0), ec.message());
  return GenMarkdownTree(cmd.Root(), dir.string());
}

}  // namespace kelp::cli::generate
