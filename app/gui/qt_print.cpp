/*
 * Sends lines of text to a printer or into a PDF file through Qt. Both public print functions end
 * in one paging loop, which takes a QPrinter already set up for its target. Without a default
 * printer the user picks a PDF name and the job takes the PDF route. The dialogs need a running
 * QApplication.
 */
#include "app/gui/qt_print.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace sorbek::gui {

namespace {

bool PrintOn(QPrinter& printer, const std::vector<std::string>& lines) {
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const QRect page = painter.viewport();
  const QFontMetrics metrics(painter.font());
  const int step = metrics.lineSpacing();
  // y is the baseline, not the top of a row, so it starts one ascent down. With an ascent of 10
  // and a step of 12 the rows sit at 10, 22, 34.
  int y = metrics.ascent();
  for (const std::string& line : lines) {
    // Tested before drawing, so a new page starts only when another row needs it.
    if (y > page.height()) {
      if (!printer.newPage()) return false;
      y = metrics.ascent();
    }
    // Rows keep their tabs; a tab moves to the next multiple of eight spaces.
    QString text = QString::fromLatin1(line.data(), qsizetype(line.size()));
    text.replace('\t', "        ");
    painter.drawText(0, y, text);
    y += step;
  }
  return painter.end();
}

}  // namespace

std::string AskSavePath(const std::string& title) {
  const QString path = QFileDialog::getSaveFileName(nullptr, QString::fromStdString(title),
                                                    QString(), "Text files (*.txt);;All files (*)");
  return path.toStdString();
}

bool PrintLinesToPdf(const std::vector<std::string>& lines, const std::string& path) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(path));
  return PrintOn(printer, lines);
}

bool PrintLines(const std::vector<std::string>& lines) {
  if (QPrinterInfo::defaultPrinter().isNull()) {
    const QString path =
        QFileDialog::getSaveFileName(nullptr, "Print to PDF file", QString(), "PDF files (*.pdf)");
    // Cancelling is the user's choice, so it counts as success.
    if (path.isEmpty()) return true;
    return PrintLinesToPdf(lines, path.toStdString());
  }
  QPrinter printer(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
  return PrintOn(printer, lines);
}

}  // namespace sorbek::gui
