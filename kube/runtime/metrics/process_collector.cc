/*
 * Reads the process's own figures from /proc and getrlimit afresh at each Collect and turns each
 * into a family with one unlabelled sample. Collect appends to the caller's vector through
 * single(), while statFields() and bootTime() parse the two stat files and return nullopt when the
 * text is absent or lacks what they need. A source that cannot be read leaves out only the metrics
 * computed from it. The collector holds no state, so nothing carries over between gathers.
 */
#include "kube/runtime/metrics/process_collector.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kube::runtime::metrics {
namespace {

std::optional<std::string> readFile(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fields of /proc/self/stat after the command name, numbered as in proc(5) from 3 on.
std::optional<std::vector<std::string>> statFields() {
  auto stat = readFile("/proc/self/stat");
  if (!stat) return std::nullopt;
  // The command name stands in parentheses and may itself contain spaces or ')', so only the last
  // ')' reliably marks where the plain fields begin.
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(stat->substr(close + 1));
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  // Index 21 is field 24, the highest that Collect reads, so 22 entries are enough.
  if (fields.size() < 22) return std::nullopt;
  return fields;
}

std::optional<double> bootTime() {
  auto stat = readFile("/proc/stat");
  if (!stat) return std::nullopt;
  std::istringstream in(*stat);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("btime ", 0) == 0) return std::stod(line.substr(6));
  }
  return std::nullopt;
}

FamilySnapshot single(const char* name, const char* help, MetricType type, double v) {
  Sample s;
  s.value = v;
  return FamilySnapshot{name, help, type, {s}};
}

class ProcessCollector final : public Collector {
 public:
  void Collect(std::vector<FamilySnapshot>& out) const override {
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    if (auto f = statFields()) {
      // fields[i] is proc(5) field i+3: utime 14, stime 15, starttime 22, vsize 23, rss 24.
      auto num = [&](int field) { return std::stod((*f)[field - 3]); };
      // CPU times are in clock ticks: at 100 ticks a second, 250 user and 50 system ticks give 3
      // seconds.
      out.push_back(single("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                           MetricType::kCounter, (num(14) + num(15)) / ticks));
      out.push_back(
          single("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::kGauge, num(23)));
      // Unlike vsize, which is already in bytes, rss counts pages.
      out.push_back(single("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::kGauge,
                           num(24) * page));
      if (auto boot = bootTime()) {
        // starttime counts ticks since boot, so it needs the boot time to become a Unix time.
        out.push_back(single("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                             MetricType::kGauge, *boot + num(22) / ticks));
      }
    }
    std::error_code ec;
    double fds = 0;
    // With the error_code overloads a failure ends the loop instead of throwing, and the partial
    // count is then dropped.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++fds;
    }
    if (!ec) {
      out.push_back(single("process_open_fds", "Number of open file descriptors.", MetricType::kGauge, fds));
    }
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
      out.push_back(single("process_max_fds", "Maximum number of open file descriptors.", MetricType::kGauge,
                           static_cast<double>(lim.rlim_cur)));
    }
  }
};

}  // namespace

std::shared_ptr<const Collector> NewProcessCollector() { return std::make_shared<ProcessCollector>(); }

}  // namespace kube::runtime::metrics
