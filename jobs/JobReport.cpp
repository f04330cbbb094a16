#include "jobs/JobReport.h"

#include "platform/Controls.h"
#include "platform/Shell.h"
#include "platform/UiHooks.h"
#include "util/TextHelpers.h"
#include "util/WholeFile.h"

#include <QFileInfo>

namespace {

const QString kEol = QStringLiteral("\n\r");

// The page shows names as the program's windows do (a recovered folder name or a directory value
// may hold line breaks and format characters). A control character left has no place in a page:
// it shows as the replacement character, so that every reader, XML ones included, reads it whole.
QString Escape(const QString& text) {
  QString escaped = ShownName(text).toHtmlEscaped().replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  for (QChar& c : escaped)
    if ((c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7F || c.unicode() == 0xFFFE ||
        c.unicode() == 0xFFFF)
      c = QChar(QChar::ReplacementCharacter);
  return escaped;
}

// A numeric no-break space: the page stays well-formed for XML readers, which know no "&nbsp;".
QString OrSpace(const QString& text) { return text.isEmpty() ? QStringLiteral("&#160;") : Escape(text); }

}  // namespace

QByteArray CJobReport::BuildHtml() const {
  const QString title = m_strHeading.isEmpty() ? QStringLiteral("Report") : Escape(m_strHeading);
  QString html = QStringLiteral("<!DOCTYPE html>") + kEol + QStringLiteral("<html>") + kEol + QStringLiteral("<head>") +
                 kEol + QStringLiteral("<meta charset=\"utf-8\"/>") + kEol +
                 QStringLiteral("<title>%1</title>").arg(title) + kEol + QStringLiteral("</head>") + kEol +
                 QStringLiteral("<body>") + kEol;
  if (!m_strHeading.isEmpty())
    html += QStringLiteral("<h2 align=\"center\">%1</h2>").arg(Escape(m_strHeading)) + kEol;
  for (const QString& line : m_lstHeaderLines) html += QStringLiteral("<h3>%1</h3>").arg(Escape(line)) + kEol;
  const int columns = m_pGrid ? m_pGrid->GetColumnCount() : 0;
  if (columns > 0) {
    auto tableStart = [&] {
      html += QStringLiteral("<table border=\"1\">") + kEol + QStringLiteral("<tr>") + kEol;
      for (int c : m_lstColumns) {
        if (c < 0 || c >= columns) continue;
        html += QStringLiteral("<th><strong>%1</strong></th>")
                    .arg(OrSpace(m_pGrid->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString())) +
                kEol;
      }
      html += QStringLiteral("</tr>") + kEol;
    };
    bool tableOpen = false;
    bool afterGroup = false;
    QString lastTitle;
    const int rows = m_pGrid->GetRowCount();
    for (int r = 0; r < rows; ++r) {
      if (m_pGrid->GetRowData(r) == kGroupRowData) {
        afterGroup = true;
        continue;
      }
      if (m_bGroupByTitle && m_nGroupTitleColumn >= 0) {
        const QString title = m_pGrid->GetCellText(r, m_nGroupTitleColumn);
        if (!tableOpen || title != lastTitle) afterGroup = true;
        lastTitle = title;
      }
      if (afterGroup) {
        if (tableOpen) html += QStringLiteral("</table>") + kEol;
        const QString title = m_nGroupTitleColumn >= 0 ? m_pGrid->GetCellText(r, m_nGroupTitleColumn) : QString();
        html += QStringLiteral("<h4>%1</h4>").arg(Escape(title)) + kEol;
        tableStart();
        tableOpen = true;
        afterGroup = false;
      } else if (!tableOpen) {
        tableStart();
        tableOpen = true;
      }
      html += QStringLiteral("<tr>") + kEol;
      bool first = true;
      for (int c : m_lstColumns) {
        if (c < 0 || c >= columns) continue;
        const QString cell = OrSpace(m_pGrid->GetCellText(r, c));
        html += (first ? QStringLiteral("<td style = \"padding-left:10px\">%1</td>")
                       : QStringLiteral("<td align=\"center\">%1</td>"))
                    .arg(cell) +
                kEol;
        first = false;
      }
      html += QStringLiteral("</tr>") + kEol;
    }
    if (tableOpen) html += QStringLiteral("</table>") + kEol;
  }
  html += QStringLiteral("</body>") + kEol + QStringLiteral("</html>");
  // "\n" is stored as CR LF, as a text-mode file on the report's first platform stored it.
  html.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return QByteArray("\xEF\xBB\xBF") + html.toUtf8();
}

bool CJobReport::WriteHtml(QString* error) {
  return WriteWholeFile(m_strPath, BuildHtml(), error);
}

void CJobReport::SaveAsHtml(GridControl* grid, const QString& heading, int groupTitleColumn) {
  QString path = AskSaveFile(QStringLiteral("Save Report"), QString(), QStringLiteral("HTML File(*.html)|*.html||"));
  if (path.isEmpty()) return;
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  // A name the user gave an extension (".htm", ".HTML" or any other) is kept as typed; only a
  // name without one gets ".html". A leading dot names a hidden file, not an extension.
  if (dot <= slash + 1) {
    path += QStringLiteral(".html");
    // The save question asked about the name without the extension.
    if (QFileInfo::exists(path) &&
        KitMessageBox(QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
                      MB_YESNO | MB_ICONWARNING, QStringLiteral("Confirm Save As")) != IDYES)
      return;
  }
  m_strHeading = heading;
  m_pGrid = grid;
  m_nGroupTitleColumn = groupTitleColumn;
  m_strPath = path;
  if (m_strPath.isEmpty() || !m_pGrid) return;
  QString error;
  if (!WriteHtml(&error)) {
    KitMessageBox(QStringLiteral("The report could not be saved in \"%1\": %2").arg(m_strPath, error),
                  MB_OK | MB_ICONERROR);
    return;
  }
  if (KitMessageBox(QStringLiteral("Report saved successfully in HTML format.\n\rDo you want to open report?"),
                    MB_YESNO | MB_ICONQUESTION, QStringLiteral("Confirmation")) == IDYES) {
    QString error;
    if (!ShellOpen(m_strPath, &error)) {
      QString text = QStringLiteral("The report could not be opened. It is saved as \"%1\".").arg(m_strPath);
      if (!error.isEmpty()) text += QStringLiteral("\n\n") + error;
      KitMessageBox(text, MB_OK | MB_ICONWARNING);
    }
  }
}
