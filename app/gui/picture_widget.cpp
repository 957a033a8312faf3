#include "app/gui/picture_widget.h"

#include <QPaintEvent>
#include <QPainter>

namespace sorbek::gui {

namespace {
// Beyond this many rectangles one bounding rectangle is copied instead.
constexpr int kMaxPendingRects = 64;
}  // namespace

void CopyToImage(const toolkit::RasterPicture& picture, const QRect& area, QImage& image) {
  const QRect r = area & QRect(0, 0, picture.Width(), picture.Height()) & image.rect();
  if (r.isEmpty()) return;
  const toolkit::Colour* pixels = picture.Pixels().data();
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const toolkit::Colour* src = pixels + size_t(y) * picture.Width() + r.left();
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y)) + r.left();
    for (int x = 0; x < r.width(); ++x) row[x] = 0xFF000000u | src[x];
  }
}

QImage ToQImage(const toolkit::RasterPicture& picture) {
  QImage image(picture.Width(), picture.Height(), QImage::Format_RGB32);
  if (image.isNull()) return image;
  CopyToImage(picture, image.rect(), image);
  return image;
}

PictureWidget::PictureWidget(const toolkit::RasterPicture* picture, toolkit::PictureBox* box,
                             QWidget* parent)
    : QWidget(parent), picture_(picture), box_(box) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureWidget::PictureChanged() {
  self_update_ = true;
  if (!box_) {
    // An image tells nothing of where it changed.
    all_stale_ = true;
    update();
    return;
  }
  const toolkit::PictureBox::Area a = box_->TakeChangedArea();
  if (a.Empty()) return;
  const QRect r(a.x, a.y, a.width, a.height);
  AddBand(r);
  if (painting_) return;  // the paint under way shows it
  if (stretch_) {
    update();
    return;
  }
  // Qt's own dirty region grows by one rectangle per update() and costs more with each: a
  // run draws hundreds of cells between two event rounds. The first change asks for the
  // paint; the rest are handed over at once, by a call that the next round delivers before
  // its paint (the paint request has the lowest priority).
  if (handover_posted_) return;
  handover_posted_ = true;
  update(r);
  QMetaObject::invokeMethod(this, [this] { HandOverPending(); }, Qt::QueuedConnection);
}

void PictureWidget::HandOverPending() {
  handover_posted_ = false;
  const QRegion& pending = Pending();
  if (pending.isEmpty()) return;
  self_update_ = true;
  update(pending);
}

void PictureWidget::AddBand(const QRect& r) {
  auto same_band = [&r](const QRect& b) { return b.top() == r.top() && b.height() == r.height(); };
  if (last_band_ < bands_.size() && same_band(bands_[last_band_])) {
    bands_[last_band_] |= r;
    return;
  }
  for (size_t i = 0; i < bands_.size(); ++i) {
    if (same_band(bands_[i])) {
      bands_[i] |= r;
      last_band_ = i;
      return;
    }
  }
  if (bands_.size() >= kMaxPendingRects) Pending();
  bands_.push_back(r);
  last_band_ = bands_.size() - 1;
}

const QRegion& PictureWidget::Pending() {
  for (const QRect& b : bands_) pending_ += b;
  bands_.clear();
  if (pending_.rectCount() > kMaxPendingRects) pending_ = pending_.boundingRect();
  return pending_;
}

void PictureWidget::ShowNow() {
  if (!isVisible() || (Pending().isEmpty() && !all_stale_)) return;
  const QRegion area = all_stale_ || stretch_ ? QRegion(rect()) : pending_;
  self_update_ = true;
  repaint(area);
}

void PictureWidget::SetStretch(bool stretch) {
  stretch_ = stretch;
  update();
}

void PictureWidget::CopyPending() {
  const QSize size(picture_->Width(), picture_->Height());
  if (image_.size() != size) all_stale_ = true;
  if (all_stale_) {
    image_ = ToQImage(*picture_);
    all_stale_ = false;
  } else {
    for (const QRect& r : Pending()) CopyToImage(*picture_, r, image_);
  }
  pending_ = QRegion();
  bands_.clear();
}

void PictureWidget::paintEvent(QPaintEvent* event) {
  // An exposure from the window system: the logic may draw (into the raster) first.
  if (!self_update_ && box_) {
    painting_ = true;
    box_->Paint.Raise();
    painting_ = false;
  }
  self_update_ = false;
  // What the model drew outside this paint's area is shown by one more paint.
  const QRegion beyond = stretch_ ? QRegion() : Pending() - event->region();
  CopyPending();
  if (!beyond.isEmpty()) {
    self_update_ = true;
    update(beyond);
  }
  QPainter painter(this);
  if (stretch_ && !image_.isNull()) {
    painter.drawImage(rect(), image_);
    return;
  }
  const QColor back = box_ ? QColor::fromRgb(box_->BackColour()) : palette().window().color();
  const QRect r = event->rect();
  const QRect inside = r & image_.rect();
  if (inside != r) painter.fillRect(r, back);
  if (!inside.isEmpty()) painter.drawImage(inside.topLeft(), image_, inside);
}

}  // namespace sorbek::gui
