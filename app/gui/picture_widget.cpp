#include "app/gui/picture_widget.h"

#include <QPainter>

namespace sorbek::gui {

QImage ToQImage(const toolkit::RasterPicture& picture) {
  QImage image(picture.Width(), picture.Height(), QImage::Format_RGB32);
  if (image.isNull()) return image;
  const toolkit::Colour* src = picture.Pixels().data();
  for (int y = 0; y < picture.Height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < picture.Width(); ++x) row[x] = 0xFF000000u | *src++;
  }
  return image;
}

PictureWidget::PictureWidget(const toolkit::RasterPicture* picture, toolkit::PictureBox* box,
                             QWidget* parent)
    : QWidget(parent), picture_(picture), box_(box) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureWidget::PictureChanged() {
  stale_ = true;
  self_update_ = true;
  update();
}

void PictureWidget::SetStretch(bool stretch) {
  stretch_ = stretch;
  update();
}

void PictureWidget::paintEvent(QPaintEvent*) {
  // An exposure from the window system: the logic may draw (into the raster) first.
  if (!self_update_ && box_) box_->Paint.Raise();
  self_update_ = false;
  if (stale_) {
    image_ = ToQImage(*picture_);
    stale_ = false;
  }
  QPainter painter(this);
  const QColor back = box_ ? QColor::fromRgb(box_->BackColour()) : palette().window().color();
  if (stretch_ && !image_.isNull()) {
    painter.drawImage(rect(), image_);
    return;
  }
  painter.fillRect(rect(), back);
  if (!image_.isNull()) painter.drawImage(0, 0, image_);
}

}  // namespace sorbek::gui
