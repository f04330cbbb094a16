#pragma once
// Moves chosen columns of a grid to and from a CSV file. Export writes UTF-8 with a byte-order
// mark, fields joined by commas, quotes doubled, lines joined by CR LF. Import reads a file by
// its mark (UTF-8; UTF-16LE or UTF-16BE with fields separated by tabs), one without a mark as
// UTF-8 when all of it is UTF-8 and else as Windows-1252, in blocks, and appends one grid row
// per line. Bytes that fit no reading are refused, not imported as other characters.

#include <QList>
#include <QString>
#include <QStringList>

class CCheckBoxGridBase;
class QWidget;

class CCSVImportExport {
 public:
  static constexpr qint64 kMaxImportSize = 104857600;  // 100 MiB
  static constexpr qint64 kBlockSize = 1048576;

  // What reading a file came to.
  struct ImportOutcome {
    bool opened = false;        // false: the file could not be opened or was too large
    bool readFailed = false;    // reading stopped early; the rest of the file was not imported
    qint64 bytesRead = 0;
    qint64 fileSize = 0;
    QString error;              // why it could not be opened or read
    int lines = 0;              // non-empty lines handed to ImportLine
    bool notText = false;       // the bytes fit no reading: nothing was imported (error says why)

    bool ReadWhole() const { return opened && !readFailed && !notText; }
  };

  virtual ~CCSVImportExport() = default;

  void AddColumn(int column);

  // Asks for a file and writes the chosen columns of every row; reports the result.
  void ExportToFile(QWidget* owner, CCheckBoxGridBase* grid);
  // Asks for an existing file and appends its lines as rows; reports the result, the lines
  // ImportLine refused included.
  void ImportFromFile(QWidget* owner, CCheckBoxGridBase* grid);

  // The line of one row.
  QString FormatRow(int row) const;
  // Writes the export file (through a temporary file); false with the reason on failure.
  bool WriteFile(const QString& path, QString* error);
  // Reads the file into the grid, line by line through ImportLine. Shows nothing.
  ImportOutcome ReadFile(const QString& path);
  // Cuts the next field off rest; false when nothing is left. quoted, when given, tells whether
  // the field was written in quotes (its blanks at the ends are then its own).
  bool SplitField(QString& rest, QString& field, bool* quoted = nullptr) const;
  // The fields of a line, as SplitField cuts them, with whether each was quoted.
  QStringList SplitLine(const QString& line, QList<bool>* quoted = nullptr) const;
  // Adds a row for one line of the file.
  virtual void ImportLine(const QString& line);

  // ".csv" appended unless the name already ends in a ".csv" extension (any case).
  static QString WithCsvExtension(const QString& path);

  // A cell as written: one that a spreadsheet would take for a formula (a first character of
  // = + - @, tab or CR) gets a leading apostrophe, and so does one that starts with an apostrophe
  // followed by such a character or another apostrophe, so that reading gives back every text.
  static QString GuardedCell(const QString& text);
  // A cell as read: the apostrophe GuardedCell added is taken off again.
  static QString UnguardedCell(const QString& field);

  QList<int> m_arrColumns;
  // The lines an ImportLine of a subclass did not take, each a sentence naming its row and why.
  QStringList m_lstRefusedLines;
  bool m_bTabSeparated = false;
  CCheckBoxGridBase* m_pGrid = nullptr;
  QString m_strPath;

 protected:
  // Asks for the file to import; empty when cancelled.
  QString AskImportPath();
  // Shows why a file could not be opened, was too large, could not be read to its end, or fits no reading.
  static void ReportImportProblems(const ImportOutcome& outcome, const QString& path);
  static QString FieldForLine(const QString& text);
};
