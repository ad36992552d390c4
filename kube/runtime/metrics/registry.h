// A Prometheus metrics registry: metric families with labels, custom collectors, and the text
// exposition format (version 0.0.4) that "/metrics" serves.
//
//   auto& total = registry.NewCounterVec("controller_runtime_reconcile_total",
//                                        "Total number of reconciliations per controller",
//                                        {"controller", "result"});
//   total.WithLabelValues({"pod", "success"}).Inc();
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kube/runtime/metrics/metric.h"

namespace kube::runtime::metrics {

enum class MetricType { kCounter, kGauge, kHistogram };

// One time series as collected for exposition.
struct Sample {
  std::vector<std::pair<std::string, std::string>> labels;  // in the family's label order
  double value = 0;                                         // counters and gauges
  Histogram::Snapshot histogram;                            // histograms
};

struct FamilySnapshot {
  std::string name;
  std::string help;
  MetricType type = MetricType::kGauge;
  std::vector<Sample> samples;
};

// Anything that contributes metric families when the registry is gathered.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Collect(std::vector<FamilySnapshot>& out) const = 0;
};

// A named family of time series of one type, one child per combination of label values.
template <typename Child>
class Family final : public Collector {
 public:
  Family(std::string name, std::string help, MetricType type, std::vector<std::string> labels,
         std::vector<double> buckets = {})
      : name_(std::move(name)),
        help_(std::move(help)),
        type_(type),
        labels_(std::move(labels)),
        buckets_(std::move(buckets)) {}

  // The child for these label values (one per label name, in order), created on first use.
  // The reference stays valid for the family's lifetime.
  Child& WithLabelValues(std::vector<std::string> values);
  // Drops the child with these label values (e.g. when a controller goes away). References
  // to that child obtained earlier must not be used afterwards.
  void Delete(const std::vector<std::string>& values);

  const std::string& Name() const { return name_; }
  const std::vector<std::string>& LabelNames() const { return labels_; }
  MetricType Type() const { return type_; }
  void Collect(std::vector<FamilySnapshot>& out) const override;

 private:
  const std::string name_;
  const std::string help_;
  const MetricType type_;
  const std::vector<std::string> labels_;
  const std::vector<double> buckets_;
  mutable std::mutex mu_;
  std::map<std::vector<std::string>, std::unique_ptr<Child>> children_;  // guarded by mu_
};

using CounterVec = Family<Counter>;
using GaugeVec = Family<Gauge>;
using HistogramVec = Family<Histogram>;

class Registry {
 public:
  // Each New* returns the family registered under name, creating it if needed. Asking again
  // for a name with another type or other label names is a programming error and aborts.
  CounterVec& NewCounterVec(std::string name, std::string help, std::vector<std::string> labels);
  GaugeVec& NewGaugeVec(std::string name, std::string help, std::vector<std::string> labels);
  HistogramVec& NewHistogramVec(std::string name, std::string help, std::vector<std::string> labels,
                                std::vector<double> buckets);
  // Unlabelled shorthands.
  Counter& NewCounter(std::string name, std::string help);
  Gauge& NewGauge(std::string name, std::string help);

  // Adds a custom collector, asked for its families on every gather.
  void Register(std::shared_ptr<const Collector> collector);

  // All families with at least one sample, sorted by name, samples sorted by label values.
  std::vector<FamilySnapshot> Gather() const;
  // Gather() in the text exposition format.
  std::string ExposeText() const;

 private:
  template <typename F>
  F& getOrCreate(std::string name, MetricType type, std::unique_ptr<F> fresh);

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Collector>> families_;  // guarded by mu_
  std::vector<std::shared_ptr<const Collector>> collectors_;    // guarded by mu_
};

// The process-wide registry that the runtime's parts register into and "/metrics" serves.
Registry& DefaultRegistry();

// The content type of the text exposition format.
inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Renders families in the text exposition format (HELP, TYPE, samples; escaped).
std::string FormatText(const std::vector<FamilySnapshot>& families);
// A sample value as Prometheus writes it: shortest round-trip form, "+Inf", "-Inf", "NaN".
std::string FormatValue(double v);

}  // namespace kube::runtime::metrics
