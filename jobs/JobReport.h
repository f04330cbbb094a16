#pragma once
// Writes a status grid as an HTML report and offers to open it.
//
// The file is UTF-8 with a byte-order mark; every line ends in the bytes 0D 0A 0D (the line end
// the report has always had). Texts from the grid, the heading and the header lines are escaped.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class GridControl;

class CJobReport {
 public:
  // Row data of a grouping row of the grid (it carries no data of its own).
  static constexpr quintptr kGroupRowData = ~quintptr(0);

  void AddColumn(int column) { m_lstColumns.append(column); }
  void AddHeaderLine(const QString& line) { m_lstHeaderLines.append(line); }
  // Asks for the file name, writes the report and asks whether to open it; a report that cannot
  // be written is said so, with the path and the reason.
  void SaveAsHtml(GridControl* grid, const QString& heading, int groupTitleColumn);
  // Writes the report to m_strPath; false with the reason when the file cannot be written.
  bool WriteHtml(QString* error = nullptr);
  // The report's bytes.
  QByteArray BuildHtml() const;

  QString m_strPath;
  QString m_strHeading;
  GridControl* m_pGrid = nullptr;
  QList<int> m_lstColumns;
  QStringList m_lstHeaderLines;
  int m_nGroupTitleColumn = -1;
  // Rows whose title (in the group title column) differs from the row before's begin a group of
  // their own under that title, as after a grouping row.
  bool m_bGroupByTitle = false;
};
