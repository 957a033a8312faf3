/*
 * Measures and draws picture text with Qt fonts, without smoothing, so a pixel either takes the
 * exact colour asked for or stays untouched. Glyphs go onto a separate layer first, and its alpha
 * decides which pixels are set. Without a QGuiApplication, each call goes to the built-in renderer
 * instead, so the application object should exist before the first measurement and remain until
 * drawing is done.
 */
#include "app/headless/qt_text_renderer.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "platform/toolkit/raster_picture.h"

namespace sorbek::headless {
namespace {

// A plain QCoreApplication also fails this cast, since fonts need the GUI application.
bool HaveFonts() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()); }

QFont ToQFont(const toolkit::Font& f) {
  QFont font(QString::fromStdString(f.name));
  font.setPointSize(f.size > 0 ? f.size : 8);
  font.setBold(f.bold);
  // Asks for hard edges at the source; the alpha test in DrawText settles any partial coverage
  // that remains.
  font.setStyleStrategy(QFont::NoAntialias);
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
  // Empty text gives zero width and leaves the picture alone.
  if (w <= 0 || h <= 0) return;
  // Glyphs drawn on a transparent layer; only their pixels reach the picture.
  QImage layer(w, h, QImage::Format_ARGB32);
  layer.fill(Qt::transparent);
  {
    QPainter painter(&layer);
    painter.setFont(qfont);
    painter.setPen(QColor::fromRgb(colour));
    // The baseline sits one ascent below the layer's top, so x and y name the top left corner of
    // the text.
    painter.drawText(0, metrics.ascent(), s);
  }
  for (int row = 0; row < h; ++row) {
    const auto* line = reinterpret_cast<const QRgb*>(layer.constScanLine(row));
    for (int col = 0; col < w; ++col) {
      // Half coverage is the limit: alpha 127 is dropped, 128 sets the full colour.
      if (qAlpha(line[col]) >= 128) picture.SetPixel(x + col, y + row, colour);
    }
  }
}

}  // namespace sorbek::headless
