/*
 * Measures and draws picture text with Qt fonts, smoothing the glyph edges into the picture. Each
 * call checks for a QGuiApplication and otherwise hands the work to the built-in renderer, so
 * measuring and drawing agree as long as the application object exists throughout. Both paths
 * build their QFont the same way, which keeps measured sizes in step with drawn ones. Text is
 * taken as UTF-8.
 */
#include "app/gui/qt_text_renderer.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <optional>

#include "platform/toolkit/raster_picture.h"

namespace sorbek::gui {
namespace {

// The cast gives null both when there is no application object and when it is a plain
// QCoreApplication, which has no fonts.
bool HaveFonts() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()); }

QFont ToQFont(const toolkit::Font& f) {
  QFont font(QString::fromStdString(f.name));
  // setPointSize needs a positive size; zero or less becomes 8 points.
  font.setPointSize(f.size > 0 ? f.size : 8);
  font.setBold(f.bold);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

}  // namespace

int QtTextRenderer::TextWidth(const std::string& text, const toolkit::Font& font) {
  if (!HaveFonts()) return toolkit::BuiltinTextRenderer().TextWidth(text, font);
  return QFontMetrics(ToQFont(font)).horizontalAdvance(QString::fromStdString(text));
}

int QtTextRenderer::TextHeight(const toolkit::Font& font) {
  if (!HaveFonts()) return toolkit::BuiltinTextRenderer().TextHeight(font);
  return QFontMetrics(ToQFont(font)).height();
}

void QtTextRenderer::DrawText(toolkit::RasterPicture& picture, int x, int y,
                              const std::string& text, const toolkit::Font& font,
                              toolkit::Colour colour) {
  if (!HaveFonts()) {
    toolkit::BuiltinTextRenderer().DrawText(picture, x, y, text, font, colour);
    return;
  }
  const QString s = QString::fromStdString(text);
  const QFont qfont = ToQFont(font);
  const QFontMetrics metrics(qfont);
  const int w = metrics.horizontalAdvance(s), h = metrics.height();
  // Empty text has no width, and a QImage of zero size could not be painted on.
  if (w <= 0 || h <= 0) return;
  // Glyphs drawn on a transparent layer; only their pixels reach the picture.
  QImage layer(w, h, QImage::Format_ARGB32);
  layer.fill(Qt::transparent);
  {
    QPainter painter(&layer);
    painter.setFont(qfont);
    // Only the alpha of the layer is read later, so the pen's colour does not matter as long as it
    // is opaque, which fromRgb ensures.
    painter.setPen(QColor::fromRgb(colour));
    // drawText takes a baseline; moving down by the ascent puts the top of the text at the
    // caller's y.
    painter.drawText(0, metrics.ascent(), s);
  }
  // Smoothed glyphs: each pixel is blended into what lies under it by its coverage.
  for (int row = 0; row < h; ++row) {
    const auto* line = reinterpret_cast<const QRgb*>(layer.constScanLine(row));
    for (int col = 0; col < w; ++col) {
      const int a = qAlpha(line[col]);
      if (a == 0) continue;
      if (a == 255) {
        picture.SetPixel(x + col, y + row, colour);
        continue;
      }
      const std::optional<toolkit::Colour> under = picture.Pixel(x + col, y + row);
      // No value means there is nothing to blend with at that position, so the pixel is skipped.
      if (!under) continue;
      // Adding 127 rounds to the nearest value. With coverage 128, a fore of 200 over a back of
      // 100 gives (25600 + 12700 + 127) / 255 = 150.
      auto mix = [a](int fore, int back) { return (fore * a + back * (255 - a) + 127) / 255; };
      picture.SetPixel(x + col, y + row,
                       toolkit::Rgb(mix(toolkit::RedOf(colour), toolkit::RedOf(*under)),
                                    mix(toolkit::GreenOf(colour), toolkit::GreenOf(*under)),
                                    mix(toolkit::BlueOf(colour), toolkit::BlueOf(*under))));
    }
  }
}

}  // namespace sorbek::gui
