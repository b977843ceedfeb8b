/*
 * Derives the main window's opening size from its monitor; one small dimension is enough to
 * maximise.
 */
#include "window_fit.h"

#include <algorithm>
#include <cmath>

namespace hesto {

WindowFit fit_main_window_size(double width, double height) {
  WindowFit fit;
  if (width <= 1366 || height <= 768) {
    fit.maximize = true;
    return fit;
  }
  fit.width = static_cast<int>(std::floor(std::min(1600.0, std::max(860.0, std::min(0.88 * width, width - 16)))));
  // A height of 1440 gives 1227.2, which the cap lowers to 1000.
  fit.height = static_cast<int>(
      std::floor(std::min(1000.0, std::max(420.0, std::min(0.88 * height - 40, height - 40)))));
  return fit;
}

}  // namespace hesto
