#include "jobs/CSVImportExport.h"

#include "controls/CheckBoxGridBase.h"
#include "engine/records/TextDecoding.h"
#include "jobs/FileLarge.h"
#include "platform/UiHooks.h"
#include "util/TextHelpers.h"
#include "util/WholeFile.h"

#include <QFileInfo>
#include <QStringDecoder>
#include <cstdio>
#include <functional>

namespace {

const QString kDoubledQuote = QStringLiteral("\"\"");

// Cuts decoded text into lines as it arrives block by block. A line ends at CR LF, LF or CR;
// in comma mode a line end inside a quoted field belongs to the field.
class LineCutter {
 public:
  explicit LineCutter(bool quotedFields) : m_quotedFields(quotedFields) {}

  void Feed(const QString& text, bool atEnd, const std::function<void(const QString&)>& sink) {
    m_pending += text;
    const qsizetype n = m_pending.size();
    qsizetype lineStart = 0;
    qsizetype i = m_scan;
    while (i < n) {
      const QChar c = m_pending.at(i);
      if (m_inQuoted) {
        if (c == QLatin1Char('"')) {
          if (i + 1 >= n && !atEnd) break;  // a doubled quote may continue in the next block
          if (i + 1 < n && m_pending.at(i + 1) == QLatin1Char('"')) {
            i += 2;
            continue;
          }
          m_inQuoted = false;
        }
        ++i;
        continue;
      }
      if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
        qsizetype endLength = 1;
        if (c == QLatin1Char('\r')) {
          if (i + 1 >= n && !atEnd) break;  // its LF may come with the next block
          if (i + 1 < n && m_pending.at(i + 1) == QLatin1Char('\n')) endLength = 2;
        }
        if (i > lineStart) sink(m_pending.mid(lineStart, i - lineStart));
        i += endLength;
        lineStart = i;
        m_fieldStart = true;
        m_lineLead = true;
        continue;
      }
      if (m_quotedFields) {
        if (m_fieldStart && c == QLatin1Char('"')) {
          m_inQuoted = true;
          m_fieldStart = false;
        } else if (c == QLatin1Char(',')) {
          m_fieldStart = true;
        } else if (!(m_lineLead && c.isSpace())) {
          m_fieldStart = false;  // the line is trimmed, so only its leading blanks are skipped
        }
        if (!c.isSpace()) m_lineLead = false;
      }
      ++i;
    }
    m_pending.remove(0, lineStart);
    m_scan = i - lineStart;
    if (atEnd) {
      if (!m_pending.isEmpty()) sink(m_pending);
      m_pending.clear();
      m_scan = 0;
    }
  }

 private:
  const bool m_quotedFields;
  QString m_pending;
  qsizetype m_scan = 0;
  bool m_inQuoted = false;
  bool m_fieldStart = true;
  bool m_lineLead = true;
};

enum class Reading { Utf8, Utf16LE, Utf16BE, Ansi };

// Follows bytes block by block: whether they are well-formed UTF-8 (RFC 3629: no overlong form,
// no surrogate, nothing above U+10FFFF, no sequence cut off at the end), and the first byte that
// Windows-1252 leaves without a character.
class TextCheck {
 public:
  void Feed(const QByteArray& block, qint64 offset) {
    for (qsizetype i = 0; i < block.size(); ++i) {
      const auto b = static_cast<unsigned char>(block.at(i));
      if (m_firstUndefined < 0 && (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)) {
        m_firstUndefined = offset + i;
        m_undefinedByte = b;
      }
      if (m_firstNotUtf8 >= 0) continue;
      if (m_need > 0) {
        if (b < m_low || b > m_high) {
          m_firstNotUtf8 = offset + i;
          continue;
        }
        --m_need;
        m_low = 0x80;
        m_high = 0xBF;
        continue;
      }
      m_sequenceStart = offset + i;
      if (b < 0x80) continue;
      if (b >= 0xC2 && b <= 0xDF) {
        m_need = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        m_need = 2;
        if (b == 0xE0) m_low = 0xA0;
        if (b == 0xED) m_high = 0x9F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        m_need = 3;
        if (b == 0xF0) m_low = 0x90;
        if (b == 0xF4) m_high = 0x8F;
      } else {
        m_firstNotUtf8 = offset + i;
      }
    }
  }
  // Once every byte was fed.
  bool IsUtf8() const { return m_firstNotUtf8 < 0 && m_need == 0; }
  qint64 FirstNotUtf8() const { return m_firstNotUtf8 >= 0 ? m_firstNotUtf8 : m_sequenceStart; }
  bool IsWindows1252() const { return m_firstUndefined < 0; }
  qint64 FirstUndefined() const { return m_firstUndefined; }
  unsigned char UndefinedByte() const { return m_undefinedByte; }

 private:
  int m_need = 0;
  unsigned char m_low = 0x80, m_high = 0xBF;
  qint64 m_sequenceStart = 0;
  qint64 m_firstNotUtf8 = -1;
  qint64 m_firstUndefined = -1;
  unsigned char m_undefinedByte = 0;
};

// Reads the file from start to size in blocks, handing each with the offset it starts at. A
// block that cannot be read whole is not handed on: it ends the reading with the reason in outcome.
bool ReadBlocks(CFileLarge& file, qint64 start, qint64 size, CCSVImportExport::ImportOutcome& outcome,
                const std::function<void(const QByteArray&, qint64)>& sink) {
  outcome.bytesRead = start;
  if (file.Seek(start, SEEK_SET) != start) {
    outcome.readFailed = true;
    outcome.error = file.GetLastErrorText();
    return false;
  }
  QByteArray block;
  qint64 offset = start;
  while (offset < size) {
    const qint64 want = qMin(CCSVImportExport::kBlockSize, size - offset);
    block.resize(want);
    const qint64 got = file.Read(block.data(), want);
    if (got != want) {
      outcome.readFailed = true;
      outcome.error = got < 0 ? file.GetLastErrorText() : QStringLiteral("the file became shorter while it was read");
      return false;
    }
    sink(block, offset);
    offset += got;
    outcome.bytesRead = offset;
  }
  return true;
}

}  // namespace

void CCSVImportExport::AddColumn(int column) { m_arrColumns.append(column); }

QString CCSVImportExport::WithCsvExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot > 0 && name.mid(dot + 1).compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0) return path;
  return path + QStringLiteral(".csv");
}

namespace {

bool StartsFormula(QChar c) {
  return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

// An apostrophe before a character that GuardedCell guards, or before another apostrophe.
bool StartsGuardedApostrophe(const QString& text) {
  return text.size() > 1 && text.at(0) == u'\'' && (StartsFormula(text.at(1)) || text.at(1) == u'\'');
}

}  // namespace

QString CCSVImportExport::GuardedCell(const QString& text) {
  if (text.isEmpty() || !(StartsFormula(text.front()) || StartsGuardedApostrophe(text))) return text;
  return QLatin1Char('\'') + text;
}

QString CCSVImportExport::UnguardedCell(const QString& field) {
  return StartsGuardedApostrophe(field) ? field.mid(1) : field;
}

QString CCSVImportExport::FieldForLine(const QString& text) {
  if (text.isEmpty()) return text;
  QString field = GuardedCell(text);
  field.replace(QLatin1Char('"'), kDoubledQuote);
  // Line breaks and blanks at the ends would not survive the import's line cutting and trimming
  // (a tab behind the guard's apostrophe included).
  const bool quote = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
                     field.contains(QLatin1Char('\r')) || field.contains(QLatin1Char('\n')) ||
                     field.front().isSpace() || field.back().isSpace() || text.front().isSpace() ||
                     text.back().isSpace();
  return quote ? QLatin1Char('"') + field + QLatin1Char('"') : field;
}

QString CCSVImportExport::FormatRow(int row) const {
  QStringList fields;
  QTreeWidgetItem* item = m_pGrid ? m_pGrid->GetRow(row) : nullptr;
  if (!item) return QString();
  for (const int column : m_arrColumns) {
    if (column < 0 || column >= m_pGrid->columnCount()) continue;
    QString text;
    try {
      text = VariantToText(item->data(column, Qt::DisplayRole));
    } catch (...) {
      text.clear();  // a value without a text form gives an empty field
    }
    fields << FieldForLine(text);
  }
  return fields.join(QLatin1Char(','));
}

bool CCSVImportExport::WriteFile(const QString& path, QString* error) {
  QStringList lines;
  for (int row = 0; m_pGrid && row < m_pGrid->GetRowCount(); ++row) lines << FormatRow(row);
  return WriteWholeFile(path, QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8(), error);
}

void CCSVImportExport::ExportToFile(QWidget* /*owner*/, CCheckBoxGridBase* grid) {
  m_pGrid = grid;
  if (!grid || m_arrColumns.isEmpty()) return;
  const QString chosen = AskSaveFile(QStringLiteral("Export in CSV"), QString(), QStringLiteral("CSV File(*.csv)|*.csv||"));
  if (chosen.isEmpty()) return;
  const QString path = WithCsvExtension(chosen);
  // The save dialog asked about the name as typed; a name that only now exists is asked here.
  if (path != chosen && QFileInfo::exists(path) &&
      KitMessageBox(QStringLiteral("The file \"%1\" already exists.\n\nDo you want to replace it?").arg(path),
                    MB_YESNO, QStringLiteral("Confirmation")) != IDYES)
    return;
  m_strPath = path;
  QString error;
  if (WriteFile(path, &error)) {
    KitMessageBox(QStringLiteral("Export process completed successfully."));
  } else {
    KitMessageBox(QStringLiteral("The file \"%1\" could not be written: %2").arg(path, error), MB_OK | MB_ICONWARNING);
  }
}

QString CCSVImportExport::AskImportPath() {
  const QStringList files = AskOpenFiles(QStringLiteral("Import from CSV"), QStringLiteral("*.CSV|*.csv;*.CSV||"), false);
  return files.value(0);
}

void CCSVImportExport::ReportImportProblems(const ImportOutcome& outcome, const QString& path) {
  if (!outcome.opened) {
    if (!outcome.error.isEmpty()) KitMessageBox(outcome.error);
  } else if (outcome.readFailed) {
    KitMessageBox(QStringLiteral("Import process completed with errors: \"%1\" could not be read after %2 of %3 bytes "
                                 "(%4). %5")
                      .arg(path, FormatThousands(outcome.bytesRead), FormatThousands(outcome.fileSize), outcome.error,
                           outcome.lines > 0 ? QStringLiteral("Only the lines before that point were imported.")
                                             : QStringLiteral("Nothing was imported.")),
                  MB_OK | MB_ICONWARNING);
  } else if (outcome.notText) {
    KitMessageBox(outcome.error, MB_OK | MB_ICONWARNING);
  }
}

void CCSVImportExport::ImportFromFile(QWidget* /*owner*/, CCheckBoxGridBase* grid) {
  m_pGrid = grid;
  if (!grid || m_arrColumns.isEmpty()) return;
  const QString path = AskImportPath();
  if (path.isEmpty()) return;
  m_lstRefusedLines.clear();
  const ImportOutcome outcome = ReadFile(path);
  ReportImportProblems(outcome, path);
  if (!outcome.ReadWhole() || outcome.fileSize < 2) return;
  if (m_lstRefusedLines.isEmpty()) {
    KitMessageBox(QStringLiteral("Import process completed successfully."));
    return;
  }
  constexpr int kShownRefusals = 10;
  QStringList shown = m_lstRefusedLines.mid(0, kShownRefusals);
  if (m_lstRefusedLines.size() > kShownRefusals)
    shown << QStringLiteral("... and %1 more.").arg(m_lstRefusedLines.size() - kShownRefusals);
  KitMessageBox(QStringLiteral("Import process completed with errors: %1 of %2 rows %3 not imported.\n\n%4")
                    .arg(m_lstRefusedLines.size())
                    .arg(outcome.lines)
                    .arg(m_lstRefusedLines.size() == 1 ? QStringLiteral("was") : QStringLiteral("were"),
                         shown.join(QLatin1Char('\n'))),
                MB_OK | MB_ICONWARNING);
}

CCSVImportExport::ImportOutcome CCSVImportExport::ReadFile(const QString& path) {
  ImportOutcome outcome;
  m_strPath = path;
  m_bTabSeparated = false;
  CFileLarge file;
  if (!file.Open(path)) {
    outcome.error = file.GetLastErrorText();
    return outcome;
  }
  const qint64 size = file.GetSize();
  outcome.fileSize = size;
  if (size < 0) {
    outcome.error = file.GetLastErrorText();
    return outcome;
  }
  if (size > kMaxImportSize) {
    outcome.error = QStringLiteral("Maximum supported file size is 100 MB.");
    return outcome;
  }
  outcome.opened = true;
  if (size < 2) return outcome;

  Reading reading = Reading::Ansi;
  qint64 start = 0;
  if (size > 2) {
    unsigned char head[3] = {0, 0, 0};
    if (file.Read(head, 3) != 3) {
      outcome.readFailed = true;
      outcome.error = file.GetLastErrorText();
      return outcome;
    }
    if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
      reading = Reading::Utf8;
      start = 3;
    } else if (head[0] == 0xFF && head[1] == 0xFE) {
      reading = Reading::Utf16LE;
      start = 2;
    } else if (head[0] == 0xFE && head[1] == 0xFF) {
      reading = Reading::Utf16BE;
      start = 2;
    }
  }
  m_bTabSeparated = reading == Reading::Utf16LE || reading == Reading::Utf16BE;

  // Text without a mark is UTF-8 when all of it is, else Windows-1252 (as Windows programs
  // write it). Both readings agree on ASCII, so the whole file decides before any line is taken.
  // Bytes that fit no reading are refused whole rather than imported as other characters.
  if (reading == Reading::Ansi || reading == Reading::Utf8) {
    TextCheck check;
    if (!ReadBlocks(file, start, size, outcome, [&](const QByteArray& block, qint64 offset) { check.Feed(block, offset); }))
      return outcome;
    if (reading == Reading::Utf8 && !check.IsUtf8()) {
      outcome.notText = true;
      outcome.error = QStringLiteral("\"%1\" was not imported: it starts with the UTF-8 mark, but its bytes from offset %2 "
                                     "are not UTF-8 text. Save it as UTF-8 and import it again.")
                          .arg(path, QString::number(check.FirstNotUtf8()));
      return outcome;
    }
    if (reading == Reading::Ansi && check.IsUtf8()) {
      reading = Reading::Utf8;
    } else if (reading == Reading::Ansi && !check.IsWindows1252()) {
      outcome.notText = true;
      outcome.error = QStringLiteral("\"%1\" was not imported: it is neither UTF-8 nor Windows-1252 text (the byte "
                                     "0x%2 at offset %3 is a character in neither). Save it as UTF-8 and import it again.")
                          .arg(path, QString::number(uint(check.UndefinedByte()), 16).rightJustified(2, QLatin1Char('0')),
                               QString::number(check.FirstUndefined()));
      return outcome;
    }
  }

  QStringDecoder decoder(reading == Reading::Utf16LE   ? QStringConverter::Utf16LE
                         : reading == Reading::Utf16BE ? QStringConverter::Utf16BE
                                                       : QStringConverter::Utf8);
  LineCutter cutter(!m_bTabSeparated);
  const auto sink = [&](const QString& line) {
    if (line.trimmed().isEmpty()) return;  // blank lines are skipped, the lines after them still read
    ++outcome.lines;
    ImportLine(line);
  };
  ReadBlocks(file, start, size, outcome, [&](const QByteArray& block, qint64 offset) {
    const QString text = reading == Reading::Ansi
                             ? QMText::AnsiToUnicode(reinterpret_cast<const std::uint8_t*>(block.constData()),
                                                     static_cast<std::size_t>(block.size()), 1252)
                             : decoder.decode(block);
    cutter.Feed(text, offset + block.size() >= size, sink);
  });
  return outcome;
}

bool CCSVImportExport::SplitField(QString& rest, QString& field, bool* quoted) const {
  if (rest.isEmpty()) return false;
  const QChar separator = m_bTabSeparated ? QLatin1Char('\t') : QLatin1Char(',');
  const QChar quote = QLatin1Char('"');
  // A quoted field ends at a quote before a separator or the line's end; elsewhere in it (and in
  // a field not quoted) a doubled quote is one quote and a lone quote is dropped. The text is
  // taken as it stands: nothing stands in for a doubled quote, so no name is mistaken for one.
  const bool inQuotes = !m_bTabSeparated && rest.startsWith(quote);
  if (quoted) *quoted = inQuotes;
  field.clear();
  qsizetype i = inQuotes ? 1 : 0;
  bool ended = false;
  while (i < rest.size()) {
    const QChar c = rest.at(i);
    if (c == quote) {
      if (i + 1 < rest.size() && rest.at(i + 1) == quote) {
        field += quote;
        i += 2;
        continue;
      }
      ++i;
      if (inQuotes && (i >= rest.size() || rest.at(i) == separator)) {
        ended = i < rest.size();
        break;
      }
      continue;
    }
    if (!inQuotes && c == separator) {
      ended = true;
      break;
    }
    field += c;
    ++i;
  }
  rest = ended ? rest.mid(i + 1) : QString();
  field = UnguardedCell(field);
  return true;
}

QStringList CCSVImportExport::SplitLine(const QString& line, QList<bool>* quoted) const {
  QStringList fields;
  QString rest = line;
  QString field;
  bool wasQuoted = false;
  while (SplitField(rest, field, &wasQuoted)) {
    fields << field;
    if (quoted) *quoted << wasQuoted;
  }
  return fields;
}

void CCSVImportExport::ImportLine(const QString& line) {
  const QString text = line.trimmed();
  if (text.isEmpty() || !m_pGrid) return;
  const QStringList fields = SplitLine(text);
  const int columns = m_pGrid->columnCount();
  QStringList cells;
  for (int c = 0; c < columns; ++c) cells << QString();
  for (int i = 0; i < fields.size() && i < m_arrColumns.size(); ++i) {
    const int column = m_arrColumns.at(i);
    if (column >= 0 && column < columns) cells[column] = fields.at(i);
  }
  m_pGrid->AddRow(cells);
}
