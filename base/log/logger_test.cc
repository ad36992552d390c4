/*
 * Checks through a RecordingSink that derived loggers pass on names, values and verbosity, and
 * that a logger without a sink drops its entry.
 */
#include "base/log/logger.h"

#include <gtest/gtest.h>

#include "base/log/recording_sink.h"

namespace kube::runtime::log {
namespace {

TEST(LoggerTest, CarriesNamesValuesAndVerbosity) {
  auto sink = std::make_shared<RecordingSink>(/*max_verbosity=*/1);
  Logger root(sink);
  Logger ctrl = root.WithName("manager").WithName("controller").WithValues({{"controller", "pod"}});
  ctrl.Info("starting workers", {{"worker count", 1}});
  ctrl.V(1).Info("verbose");
  ctrl.V(2).Info("too verbose");  // dropped
  // Verbosity 5 is above the sink's limit of 1, yet the entry arrives because Error does not
  // consult Enabled.
  ctrl.V(5).Error(kelp::Error::New("boom"), "Reconciler error", {{"requeue", true}});
  Logger().Info("discarded");

  auto e = sink->entries();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].name, "manager.controller");
  EXPECT_EQ(e[0].msg, "starting workers");
  ASSERT_EQ(e[0].values.size(), 2u);
  EXPECT_EQ(e[0].values[0].key, "controller");
  EXPECT_EQ(std::get<std::string>(e[0].values[0].value), "pod");
  // KeyValue widens an int to int64_t, so that is the type to ask for.
  EXPECT_EQ(std::get<int64_t>(e[0].values[1].value), 1);
  EXPECT_EQ(e[1].verbosity, 1);
  EXPECT_TRUE(e[2].error);
  EXPECT_EQ(e[2].err, "boom");
  // Index 0 holds the "controller" pair from WithValues.
  EXPECT_TRUE(std::get<bool>(e[2].values[1].value));
  // Loggers are values: deriving one leaves the original unchanged.
  EXPECT_FALSE(root.V(2).Enabled());
  EXPECT_TRUE(root.Enabled());
}

}  // namespace
}  // namespace kube::runtime::log
