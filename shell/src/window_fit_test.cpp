#include "window_fit.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

TEST(WindowFit, SizesForScreens) {
  struct Case {
    double width, height;
    bool maximize;
    int fit_width, fit_height;
  } cases[] = {
      {1366, 768, true, 0, 0},
      {1366, 1080, true, 0, 0},      // narrow enough on its own
      {1920, 768, true, 0, 0},       // low enough on its own
      {1367, 769, false, 1202, 636}, // 1202.96 and 636.72 taken down
      {2560, 1440, false, 1600, 1000},
      {1400, 800, false, 1232, 664},
      {2880.0 / 2, 1800.0 / 2, false, 1267, 752},  // Retina 2880 x 1800 at scale 2
  };
  for (const Case& c : cases) {
    const WindowFit fit = fit_main_window_size(c.width, c.height);
    EXPECT_EQ(fit.maximize, c.maximize) << c.width << "x" << c.height;
    if (!c.maximize) {
      EXPECT_EQ(fit.width, c.fit_width) << c.width << "x" << c.height;
      EXPECT_EQ(fit.height, c.fit_height) << c.width << "x" << c.height;
    }
  }
}

}  // namespace
}  // namespace hesto
