#include "app/headless/png_writer.h"

#include <QImage>
#include <QSaveFile>
#include <QString>

namespace sorbek::headless {

bool SavePicturePng(const toolkit::RasterPicture& picture, const std::string& path,
                    std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  if (picture.Empty()) return fail("The picture is empty; nothing to save");
  QImage image(picture.Width(), picture.Height(), QImage::Format_RGB32);
  if (image.isNull()) return fail("Not enough memory for the picture");
  const toolkit::Colour* src = picture.Pixels().data();
  for (int y = 0; y < picture.Height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < picture.Width(); ++x) row[x] = 0xFF000000u | *src++;
  }
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) {
    return fail("Cannot write " + path + ": " + file.errorString().toStdString());
  }
  if (!image.save(&file, "PNG")) {
    file.cancelWriting();
    return fail("Cannot write " + path + ": the image could not be encoded");
  }
  if (!file.commit()) {
    return fail("Cannot write " + path + ": " + file.errorString().toStdString());
  }
  return true;
}

}  // namespace sorbek::headless
