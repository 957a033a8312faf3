#pragma once
#include <QImage>
#include <QRegion>
#include <QWidget>
#include <vector>

#include "platform/toolkit/picture_box.h"

namespace sorbek::gui {

// Shows the raster of a picture box (or of an image) and hands its paint requests to the
// model: the model's Paint is raised only for exposures the model did not cause itself.
// Only the part of the raster that changed is copied and repainted, and the repaints of
// many small changes are left to Qt to merge.
class PictureWidget : public QWidget {
 public:
  PictureWidget(const toolkit::RasterPicture* picture, toolkit::PictureBox* box, QWidget* parent);
  // The raster changed: show the changed part at the next paint.
  void PictureChanged();
  // Shows what changed at once (the logic is inside a long loop).
  void ShowNow();
  void SetStretch(bool stretch);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Copies the changed part of the raster into the image.
  void CopyPending();
  // Asks Qt to repaint everything that changed since the last paint.
  void HandOverPending();
  // Notes a changed rectangle. A run draws cell after cell along the map's rows: a change
  // widens the rectangle of its row (same top and height) instead of adding one more to a
  // region, whose union costs more with every rectangle it holds.
  void AddBand(const QRect& r);
  // Everything changed and not yet copied into the image, the rows' rectangles included.
  const QRegion& Pending();

  const toolkit::RasterPicture* picture_;
  toolkit::PictureBox* box_;
  QImage image_;
  QRegion pending_;          // raster areas not yet copied into the image
  std::vector<QRect> bands_;  // ... and changed rows not yet added to pending_
  size_t last_band_ = 0;
  bool all_stale_ = true;  // the whole image must be copied again
  bool self_update_ = false;
  bool painting_ = false;  // the model draws from inside a paint
  bool stretch_ = false;
  bool handover_posted_ = false;  // a HandOverPending waits in the event queue
};

// The raster as a Qt image (opaque RGB).
QImage ToQImage(const toolkit::RasterPicture& picture);
// Copies a rectangle of the raster into an image of the same size.
void CopyToImage(const toolkit::RasterPicture& picture, const QRect& area, QImage& image);

}  // namespace sorbek::gui
