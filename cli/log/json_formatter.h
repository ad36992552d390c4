// One JSON object per line: the entry's fields plus "time", "level" and "msg" (and "func" and
// "file" while caller reporting is on), keys sorted, HTML characters not escaped. A field whose
// name clashes with one of those keys is written as "fields.<name>".
#pragma once

#include "cli/log/formatter.h"
#include "cli/log/timestamp.h"

namespace kelp::log {

class JsonFormatter final : public Formatter {
 public:
  explicit JsonFormatter(TimestampForm timestamp = TimestampForm::kLong) : timestamp_(timestamp) {}
  kelp::Error Format(const Record& record, std::string& out) const override;

 private:
  TimestampForm timestamp_;
};

}  // namespace kelp::log
