// How the main window is fitted to its screen before it is first shown.
#pragma once

namespace hesto {

struct WindowFit {
  bool maximize = false;  // small screens: maximise instead of sizing
  int width = 0;          // otherwise the inner size in logical pixels,
  int height = 0;         // and the window is centred on its monitor
};

// The fit for a monitor of `width` x `height` logical pixels (physical pixels
// divided by the scale factor): a screen of at most 1366 x 768 maximises;
// otherwise width = floor(clamp(min(0.88 W, W - 16), 860, 1600)) and
// height = floor(clamp(min(0.88 H - 40, H - 40), 420, 1000)).
WindowFit fit_main_window_size(double width, double height);

}  // namespace hesto
