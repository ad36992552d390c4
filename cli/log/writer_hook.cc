/*
 * Formats each record into a per-thread buffer and passes it to the sink in one write; a
 * formatting error returns before anything is written.
 */
#include "cli/log/writer_hook.h"

#include <string>

namespace kelp::cli {

std::vector<log::Level> WriterHook::Levels() const {
  std::vector<log::Level> levels;
  for (log::Level l : log::kAllLevels) {
    if (l <= LogLevelMin) levels.push_back(l);
  }
  return levels;
}

kelp::Error WriterHook::Fire(const log::Record& record) {
  thread_local std::string text;
  text.clear();
  if (kelp::Error err = Formatter->Format(record, text)) return err;
  kelp::Error err = Writer->Write(text);
  // Clearing keeps the capacity, so one huge entry would otherwise hold its memory for the
  // thread's lifetime.
  if (text.capacity() > 64 * 1024) std::string().swap(text);
  return err;
}

}  // namespace kelp::cli
