#pragma once
#include <vector>

namespace sorbek::toolkit {

enum class MousePointer { kDefault = 0, kArrow = 1, kHourglass = 11, kArrowHourglass = 13 };

// The screen as the window logic sees it.
struct ScreenMetrics {
  int width = 1024;  // pixels
  int height = 768;
  int twips_per_pixel_x = 15;
  int twips_per_pixel_y = 15;
  int bits_per_pixel = 32;  // bits per pixel times planes
};

// The program-wide services of the window system besides forms and message boxes.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual ScreenMetrics Screen() const = 0;
  virtual void SetMousePointer(MousePointer pointer) = 0;
  virtual MousePointer GetMousePointer() const = 0;
  virtual void Beep() = 0;
};

// A desktop without a display: remembers the pointer, counts beeps.
class HeadlessDesktop : public Desktop {
 public:
  explicit HeadlessDesktop(ScreenMetrics screen = {}) : screen_(screen) {}
  ScreenMetrics Screen() const override { return screen_; }
  void SetScreen(const ScreenMetrics& s) { screen_ = s; }
  void SetMousePointer(MousePointer pointer) override {
    pointer_ = pointer;
    pointer_history_.push_back(pointer);
  }
  MousePointer GetMousePointer() const override { return pointer_; }
  void Beep() override { ++beeps_; }

  int Beeps() const { return beeps_; }
  const std::vector<MousePointer>& PointerHistory() const { return pointer_history_; }

 private:
  ScreenMetrics screen_;
  MousePointer pointer_ = MousePointer::kDefault;
  std::vector<MousePointer> pointer_history_;
  int beeps_ = 0;
};

}  // namespace sorbek::toolkit
