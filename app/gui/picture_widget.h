#pragma once
#include <QImage>
#include <QWidget>

#include "platform/toolkit/picture_box.h"

namespace sorbek::gui {

// Shows the raster of a picture box (or of an image) and hands its paint requests to the
// model: the model's Paint is raised only for exposures the model did not cause itself.
class PictureWidget : public QWidget {
 public:
  PictureWidget(const toolkit::RasterPicture* picture, toolkit::PictureBox* box, QWidget* parent);
  // The raster changed: show it at the next paint.
  void PictureChanged();
  void SetStretch(bool stretch);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const toolkit::RasterPicture* picture_;
  toolkit::PictureBox* box_;
  QImage image_;
  bool stale_ = true;
  bool self_update_ = false;
  bool stretch_ = false;
};

// The raster as a Qt image (opaque RGB).
QImage ToQImage(const toolkit::RasterPicture& picture);

}  // namespace sorbek::gui
