// The main window's default size from the screen's: a share of each
// dimension, cut to whole pixels and capped.
#ifndef QELVOX_GUI_MODEL_WINDOW_GEOMETRY_H
#define QELVOX_GUI_MODEL_WINDOW_GEOMETRY_H

#include <algorithm>

struct WindowSize {
  int width_px;
  int height_px;
};

constexpr WindowSize main_window_default_size(int screen_width_px, int screen_height_px) {
  return {std::min(static_cast<int>(screen_width_px * 0.95), 950),
          std::min(static_cast<int>(screen_height_px * 0.9), 900)};
}

#endif
