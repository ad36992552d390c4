/*
 * Keeps metric families under their names and renders them as Prometheus text. The New* methods
 * build a candidate family, and getOrCreate either stores it or returns the one already held;
 * WithLabelValues then hands out the child that callers update. For a scrape, ExposeText calls
 * Gather, which snapshots families and collectors under the registry lock, sorts the result and
 * leaves plain data that FormatText can render without locks. The registry's mutex guards the name
 * map and the collector list, each family's mutex its children, and Gather takes them in that
 * order.
 */
#include "kube/runtime/metrics/registry.h"

#include "kube/runtime/metrics/process_collector.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace kube::runtime::metrics {

// The values, in label order, are the map key. A list of the wrong length is padded with empty
// strings or cut: {"pod"} for two labels becomes {"pod", ""}.
template <typename Child>
Child& Family<Child>::WithLabelValues(std::vector<std::string> values) {
  // Wrong arity is a programming error; keep the series well-formed regardless.
  values.resize(labels_.size());
  std::lock_guard lock(mu_);
  // operator[] inserts a null pointer for values not seen before, which marks the child as still
  // to be made.
  auto& slot = children_[std::move(values)];
  if (!slot) {
    // This must be decided at compile time: Histogram has no default constructor, and the other
    // children take no buckets.
    if constexpr (std::is_same_v<Child, Histogram>) {
      slot = std::make_unique<Histogram>(buckets_);
    } else {
      slot = std::make_unique<Child>();
    }
  }
  return *slot;
}

// The values are not resized here, so they need one entry per label to match a key. Erasing an
// absent key does nothing.
template <typename Child>
void Family<Child>::Delete(const std::vector<std::string>& values) {
  std::lock_guard lock(mu_);
  children_.erase(values);
}

template <typename Child>
void Family<Child>::Collect(std::vector<FamilySnapshot>& out) const {
  FamilySnapshot f{name_, help_, type_, {}};
  // Held until every child has been read, so Delete cannot destroy one in the middle of the loop.
  std::lock_guard lock(mu_);
  for (const auto& [values, child] : children_) {
    Sample s;
    for (size_t i = 0; i < labels_.size(); ++i) s.labels.emplace_back(labels_[i], values[i]);
    if constexpr (std::is_same_v<Child, Histogram>) {
      s.histogram = child->Take();
    } else {
      s.value = child->Value();
    }
    f.samples.push_back(std::move(s));
  }
  // A family without children adds nothing, which keeps HELP and TYPE lines without samples out of
  // the text.
  if (!f.samples.empty()) out.push_back(std::move(f));
}

// The member templates are defined in this file only, so a new Child type needs its own
// instantiation here or its users fail to link.
template class Family<Counter>;
template class Family<Gauge>;
template class Family<Histogram>;

// The caller builds fresh before the lock is taken, and it is discarded if the name is already
// held. Help text and buckets are not compared, so those of the first registration stay in force.
// Families are never removed from the map, so the returned reference lasts as long as the
// registry.
template <typename F>
F& Registry::getOrCreate(std::string name, MetricType type, std::unique_ptr<F> fresh) {
  std::lock_guard lock(mu_);
  auto it = families_.find(name);
  if (it != families_.end()) {
    // The cast yields null when the stored family has another child type.
    auto* existing = dynamic_cast<F*>(it->second.get());
    if (!existing || existing->Type() != type || existing->LabelNames() != fresh->LabelNames()) {
      std::fprintf(stderr, "metrics: %s registered twice with different shapes\n", name.c_str());
      std::abort();
    }
    return *existing;
  }
  F& ref = *fresh;
  families_.emplace(std::move(name), std::shared_ptr<Collector>(std::move(fresh)));
  return ref;
}

CounterVec& Registry::NewCounterVec(std::string name, std::string help, std::vector<std::string> labels) {
  // The name is copied into the family because the next statement moves it into the registry.
  auto f = std::make_unique<CounterVec>(name, std::move(help), MetricType::kCounter, std::move(labels));
  return getOrCreate(std::move(name), MetricType::kCounter, std::move(f));
}

GaugeVec& Registry::NewGaugeVec(std::string name, std::string help, std::vector<std::string> labels) {
  auto f = std::make_unique<GaugeVec>(name, std::move(help), MetricType::kGauge, std::move(labels));
  return getOrCreate(std::move(name), MetricType::kGauge, std::move(f));
}

HistogramVec& Registry::NewHistogramVec(std::string name, std::string help, std::vector<std::string> labels,
                                        std::vector<double> buckets) {
  // Histogram expects ascending bounds, so {1, 0.5} is accepted and becomes {0.5, 1}.
  std::sort(buckets.begin(), buckets.end());
  auto f = std::make_unique<HistogramVec>(name, std::move(help), MetricType::kHistogram, std::move(labels),
                                          std::move(buckets));
  return getOrCreate(std::move(name), MetricType::kHistogram, std::move(f));
}

// A family without labels has a single child, keyed by the empty list, so a second call returns
// the same counter. Creating it here also means it is exposed as 0 before the first update.
Counter& Registry::NewCounter(std::string name, std::string help) {
  return NewCounterVec(std::move(name), std::move(help), {}).WithLabelValues({});
}

Gauge& Registry::NewGauge(std::string name, std::string help) {
  return NewGaugeVec(std::move(name), std::move(help), {}).WithLabelValues({});
}

void Registry::Register(std::shared_ptr<const Collector> collector) {
  std::lock_guard lock(mu_);
  collectors_.push_back(std::move(collector));
}

std::vector<FamilySnapshot> Registry::Gather() const {
  std::vector<FamilySnapshot> out;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, family] : families_) family->Collect(out);
    // Collectors run with mu_ held, so a Collect that calls back into this registry would
    // deadlock.
    for (const auto& c : collectors_) c->Collect(out);
  }
  // Collector output follows the map's ordered families, so the whole list needs sorting. Being
  // stable, the sort keeps a family ahead of collector output of the same name.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (auto& f : out) {
    // Label pairs by name, then series by their label values.
    for (auto& s : f.samples) std::sort(s.labels.begin(), s.labels.end());
    std::sort(f.samples.begin(), f.samples.end(), [](const Sample& a, const Sample& b) { return a.labels < b.labels; });
  }
  return out;
}

std::string Registry::ExposeText() const { return FormatText(Gather()); }

Registry& DefaultRegistry() {
  // Never destroyed: metrics are updated until the process exits.
  static Registry* registry = [] {
    auto* r = new Registry();
    // This happens inside the static's one-time, thread-safe initialisation, so callers get a
    // registry that already has the process collector.
    r->Register(NewProcessCollector());
    return r;
  }();
  return *registry;
}

namespace {

// Quotes stay as they are because help text is not quoted, unlike label values.
std::string escapeHelp(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

std::string escapeLabelValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"')
      out += "\\\"";
    else
      out += c;
  }
  return out;
}

const char* typeName(MetricType t) {
  switch (t) {
    case MetricType::kCounter:
      return "counter";
    case MetricType::kGauge:
      return "gauge";
    case MetricType::kHistogram:
      return "histogram";
  }
  return "untyped";
}

// Writes one line; extra, if not null, follows the sorted labels, as le does in
// x_bucket{op="get",le="0.5"} 1. Without labels or extra the braces are left out.
void writeSeries(std::string& out, std::string_view name,
                 const std::vector<std::pair<std::string, std::string>>& labels,
                 const std::pair<std::string, std::string>* extra, std::string_view value) {
  out += name;
  if (!labels.empty() || extra) {
    out += '{';
    bool first = true;
    auto put = [&](const std::pair<std::string, std::string>& l) {
      if (!first) out += ',';
      first = false;
      out += l.first;
      out += "=\"";
      out += escapeLabelValue(l.second);
      out += '"';
    };
    for (const auto& l : labels) put(l);
    if (extra) put(*extra);
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace

std::string FormatValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Negative zero compares equal to 0, so it loses its sign here.
  if (v == 0) return "0";
  // Shortest round-trip digits, laid out as Prometheus' Go client writes them (strconv 'g',
  // precision -1): exponent form when the decimal exponent is below -4 or at least 6.
  char buf[64];
  // The shortest form has at most 17 significant digits plus sign, point and exponent, so it fits
  // the buffer.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci looks like "-d.ddde+XX".
  size_t e = sci.find('e');
  // atoi starts at the exponent's sign: "+06" gives 6 and "-08" gives -8.
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string sign = sci[0] == '-' ? "-" : "";
  std::string mantissa = sci.substr(sign.size(), e - sign.size());
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // 1234567 has the digits "1234567" and exponent 6, giving "1.234567e+06"; a lone digit gets no
  // point, as in "1e-08".
  if (exp < -4 || exp >= 6) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out + ebuf;
  }
  // 0.005 is "5e-03": two zeros go between the point and the 5.
  if (exp < 0) return sign + "0." + std::string(-exp - 1, '0') + digits;
  // 120 is "1.2e+02": two digits where three are needed, so one zero is appended. With more digits
  // than that, the point goes after digit exp + 1, as in 2.5.
  if (static_cast<int>(digits.size()) <= exp + 1) {
    return sign + digits + std::string(exp + 1 - digits.size(), '0');
  }
  return sign + digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
}

std::string FormatText(const std::vector<FamilySnapshot>& families) {
  std::string out;
  for (const auto& f : families) {
    out += "# HELP " + f.name + " " + escapeHelp(f.help) + "\n";
    out += "# TYPE " + f.name + " " + typeName(f.type) + "\n";
    for (const auto& s : f.samples) {
      if (f.type != MetricType::kHistogram) {
        writeSeries(out, f.name, s.labels, nullptr, FormatValue(s.value));
        continue;
      }
      const auto& h = s.histogram;
      // The counts are already cumulative and are written as they are; cumulativeCounts must have
      // an entry for each bound.
      for (size_t i = 0; i < h.upperBounds.size(); ++i) {
        std::pair<std::string, std::string> le{"le", FormatValue(h.upperBounds[i])};
        writeSeries(out, f.name + "_bucket", s.labels, &le, FormatValue(static_cast<double>(h.cumulativeCounts[i])));
      }
      // The implicit last bucket is written from count, so it always agrees with the _count line.
      std::pair<std::string, std::string> inf{"le", "+Inf"};
      writeSeries(out, f.name + "_bucket", s.labels, &inf, FormatValue(static_cast<double>(h.count)));
      writeSeries(out, f.name + "_sum", s.labels, nullptr, FormatValue(h.sum));
      writeSeries(out, f.name + "_count", s.labels, nullptr, FormatValue(static_cast<double>(h.count)));
    }
  }
  return out;
}

}  // namespace kube::runtime::metrics
