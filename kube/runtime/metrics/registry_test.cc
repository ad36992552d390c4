/*
 * Checks the registry through its public functions: the full exposition text, number formatting,
 * reuse of a family by name, and the contents of the default registry. Cases that build their own
 * Registry know everything in it and can compare exactly. The last case uses the process-wide
 * registry, which other code in the binary may also fill, so it searches the text for expected
 * pieces under a name of its own.
 */
#include "kube/runtime/metrics/registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "kube/runtime/metrics/runtime_metrics.h"

namespace kube::runtime::metrics {
namespace {

// Families, label names and series are created out of order on purpose, since the expected text
// pins the sorting: app_info comes first, code precedes method, and the 200 series precedes the
// 500 one.
TEST(FormatTextTest, Golden) {
  Registry r;
  auto& total = r.NewCounterVec("app_requests_total", "Requests served.", {"method", "code"});
  total.WithLabelValues({"POST", "500"}).Inc();
  total.WithLabelValues({"GET", "200"}).Inc(3);
  total.WithLabelValues({"GET", "200"}).Inc(-1);  // ignored
  r.NewGauge("app_temperature", "A \\ help\nwith two lines.").Set(-1.5);
  r.NewGaugeVec("app_info", "Labels that need escaping.", {"path"}).WithLabelValues({"C:\\dir \"x\"\nnext"}).Set(1);
  auto& latency = r.NewHistogramVec("app_latency_seconds", "Latency.", {"op"}, {1, 0.5});
  // 0.3 falls under 0.5, 0.7 under 1 and 5.0 only under +Inf, so the cumulative counts are 1, 2
  // and 3 and the sum is 6.
  for (double v : {0.3, 0.7, 5.0}) latency.WithLabelValues({"get"}).Observe(v);
  r.NewCounterVec("app_unused_total", "Never used: not exposed.", {"x"});

  EXPECT_EQ(r.ExposeText(),
            "# HELP app_info Labels that need escaping.\n"
            "# TYPE app_info gauge\n"
            "app_info{path=\"C:\\\\dir \\\"x\\\"\\nnext\"} 1\n"
            "# HELP app_latency_seconds Latency.\n"
            "# TYPE app_latency_seconds histogram\n"
            "app_latency_seconds_bucket{op=\"get\",le=\"0.5\"} 1\n"
            "app_latency_seconds_bucket{op=\"get\",le=\"1\"} 2\n"
            "app_latency_seconds_bucket{op=\"get\",le=\"+Inf\"} 3\n"
            "app_latency_seconds_sum{op=\"get\"} 6\n"
            "app_latency_seconds_count{op=\"get\"} 3\n"
            "# HELP app_requests_total Requests served.\n"
            "# TYPE app_requests_total counter\n"
            "app_requests_total{code=\"200\",method=\"GET\"} 3\n"
            "app_requests_total{code=\"500\",method=\"POST\"} 1\n"
            "# HELP app_temperature A \\\\ help\\nwith two lines.\n"
            "# TYPE app_temperature gauge\n"
            "app_temperature -1.5\n");
}

// The cases sit on both sides of the switch to exponent form: 0.0001 and 123456 are still plain,
// while 0.00001 and 1e6 are not.
TEST(FormatValueTest, MatchesPrometheusGoClient) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {0.005, "0.005"},
      {1e-8, "1e-08"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1.7e9, "1.7e+09"},
      {2.5, "2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatValue(c.in), c.want) << c.want;
}

TEST(RegistryTest, SameNameReturnsTheSameFamily) {
  Registry r;
  auto& a = r.NewCounterVec("x_total", "X.", {"l"});
  auto& b = r.NewCounterVec("x_total", "X.", {"l"});
  // Comparing addresses shows that updates through either reference reach the same series.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(&a.WithLabelValues({"v"}), &b.WithLabelValues({"v"}));
  // The abort happens in a child process, whose stderr is matched against the text.
  EXPECT_DEATH(r.NewGaugeVec("x_total", "X.", {"l"}), "registered twice");
}

TEST(RegistryTest, DefaultRegistryHasProcessAndRuntimeMetrics) {
  // The default registry lives as long as the process: use fresh names on every run.
  static int run = 0;
  // With a repeated name, a second run in the same process would find the counters at 2 instead of
  // 1.
  const std::string name = "kelp" + std::to_string(run++);
  auto hooks = NewWorkQueueMetrics(name);
  hooks->IncAdds();
  Runtime().reconcileTotal.WithLabelValues({name, "success"}).Inc();
  std::string text = DefaultRegistry().ExposeText();
  // Process values vary, so those entries stop before the number. The start time, above a billion
  // seconds, is in exponent form and hence begins with "1.". The depth of 0 shows that creating
  // the hooks is enough to expose a series.
  for (const std::string& want : std::vector<std::string>{
           std::string("# TYPE process_cpu_seconds_total counter\nprocess_cpu_seconds_total "),
           "# TYPE process_resident_memory_bytes gauge\nprocess_resident_memory_bytes ",
           "# TYPE process_open_fds gauge\nprocess_open_fds ",
           "# TYPE process_start_time_seconds gauge\nprocess_start_time_seconds 1.",
           "workqueue_adds_total{controller=\"" + name + "\",name=\"" + name + "\"} 1\n",
           "controller_runtime_reconcile_total{controller=\"" + name + "\",result=\"success\"} 1\n",
           "workqueue_depth{controller=\"" + name + "\",name=\"" + name + "\"} 0\n",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\nin:\n" << text;
  }
}

}  // namespace
}  // namespace kube::runtime::metrics
