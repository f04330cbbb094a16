#include "exchange/MailboxCSVImportExport.h"

#include "controls/CheckBoxGridBase.h"
#include "platform/UiHooks.h"
#include "util/MailAddresses.h"

#include <QBrush>
#include <QColor>
#include <vector>

CMailboxCSVImportExport::CMailboxCSVImportExport() : m_pUnmapped(new ST_EXCHANGE) {
  m_pUnmapped->m_pMailboxes = new ST_MAILBOX_LIST;
}

CMailboxCSVImportExport::~CMailboxCSVImportExport() {
  m_pUnmapped->ClearMailboxes();
  delete m_pUnmapped;
}

void CMailboxCSVImportExport::AddColumn(int column) {
  CCSVImportExport::AddColumn(column);
  m_nMatchColumn = column;
}

int CMailboxCSVImportExport::ImportFromFile(QWidget* /*owner*/, CCheckBoxGridBase* grid) {
  m_pUnmapped->ClearMailboxes();
  m_pUnmapped->m_pMailboxes = new ST_MAILBOX_LIST;
  m_nMatched = 0;
  m_nUnmatched = 0;
  m_matchedRows.clear();
  m_firstMatch.clear();
  m_namedTwice.clear();
  m_pGrid = grid;
  if (!grid || m_arrColumns.isEmpty()) return 2;
  const QString path = AskImportPath();
  if (path.isEmpty()) return 2;
  const ImportOutcome outcome = ReadFile(path);
  ReportImportProblems(outcome, path);
  if (!m_bMatchMode && outcome.ReadWhole() && outcome.fileSize >= 2)
    KitMessageBox(QStringLiteral("Import process completed successfully."));
  return m_nMatched > 0 ? 1 : 0;
}

void CMailboxCSVImportExport::ImportLine(const QString& line) {
  if (m_bMatchMode)
    MatchLine(line);
  else
    CCSVImportExport::ImportLine(line);
}

bool CMailboxCSVImportExport::IsTargetAddress(const QString& text) { return IsUsableMailAddress(text); }

QString CMailboxCSVImportExport::TargetAddress(const QString& target) {
  const qsizetype open = target.lastIndexOf(QStringLiteral(" <"));
  return open > 0 && target.endsWith(QLatin1Char('>')) ? target.mid(open + 2, target.size() - open - 3) : target;
}

void CMailboxCSVImportExport::MatchLine(const QString& line) {
  QList<bool> quoted;
  const QStringList fields = SplitLine(line.trimmed(), &quoted);
  if (fields.isEmpty()) return;
  // A quoted field is the name exactly as the export wrote it (blanks at its ends included);
  // the blanks around a field not quoted are the hand of whoever typed the file.
  const auto text = [&](int i) { return quoted.value(i) ? fields.at(i) : fields.at(i).trimmed(); };
  QString source, target;
  int i = 0;
  for (; i < fields.size(); ++i) {
    if (!text(i).isEmpty()) {
      source = text(i);
      break;
    }
  }
  for (++i; i < fields.size(); ++i) {
    if (!text(i).isEmpty()) {
      target = text(i);
      break;
    }
  }
  target = target.trimmed();

  QString reason;
  int found = -1;
  if (source.trimmed().isEmpty()) {
    reason = QStringLiteral("Source is Empty");
  } else if (target.isEmpty()) {
    reason = QStringLiteral("Target is Empty");
  } else if (!IsTargetAddress(TargetAddress(target))) {
    reason = QStringLiteral("Target is not Email");
  } else {
    // The row whose name is the source exactly; else the one row whose name differs from it only
    // in letter case or blanks at its ends. Two rows the line fits alike are not guessed between:
    // a file mapped to another person's mailbox is the worst a migration can do.
    std::vector<int> exact, loose;
    const QString wanted = source.trimmed().toCaseFolded();
    for (int row = 0; m_pGrid && row < m_pGrid->GetRowCount(); ++row) {
      const QString name = m_pGrid->GetCellText(row, m_nMatchColumn);
      if (name == source) exact.push_back(row);
      else if (name.trimmed().toCaseFolded() == wanted) loose.push_back(row);
    }
    const std::vector<int>& fits = exact.empty() ? loose : exact;
    if (fits.size() == 1)
      found = fits.front();
    else if (fits.empty())
      reason = QStringLiteral("Source is Not in List");
    else
      reason = QStringLiteral("Source fits %1 rows alike; none was mapped").arg(fits.size());
  }
  QTreeWidgetItem* row = found < 0 ? nullptr : m_pGrid->GetRow(found);
  if (row && (m_namedTwice.contains(row) || m_firstMatch.count(row))) {
    // Several lines name one source: none of them is taken, and each is named.
    static const QString twice = QStringLiteral("Source is named by more than one line; none was mapped");
    if (!m_namedTwice.contains(row)) {
      const FirstMatch& first = m_firstMatch.at(row);
      m_namedTwice.insert(row);
      m_matchedRows.remove(row);
      --m_nMatched;
      row->setText(1, first.text);
      for (int column : {0, 1}) {
        row->setBackground(column, first.background[column]);
        row->setForeground(column, first.foreground[column]);
      }
      m_pGrid->SetRowCheck(found, first.check);
      AddUnmapped(first.source, first.target, twice);
      ++m_nUnmatched;
    }
    found = -1;
    reason = twice;
  }
  if (found < 0) {
    AddUnmapped(source, target, reason);
    ++m_nUnmatched;
    return;
  }
  FirstMatch& first = m_firstMatch[row];
  first = {source, target, row->text(1), m_pGrid->GetRowCheck(found), {row->background(0), row->background(1)},
           {row->foreground(0), row->foreground(1)}};
  ++m_nMatched;
  m_pGrid->SetRowCheck(found, 1);
  m_matchedRows.insert(row);
  row->setText(1, target);
  for (int column : {0, 1}) {
    row->setBackground(column, QBrush(QColor(25, 150, 27)));
    row->setForeground(column, QBrush(QColor(255, 255, 255)));
  }
  // A mailbox written as a mapped row shows it ("Name <address>") is one listed already.
  if (TargetAddress(target) == target) OfferToAddedGroup(target);
}

void CMailboxCSVImportExport::AddUnmapped(const QString& source, const QString& target, const QString& reason) {
  if (!m_pUnmapped) return;
  if (!m_pUnmapped->m_pMailboxes) m_pUnmapped->m_pMailboxes = new ST_MAILBOX_LIST;
  auto* record = new ST_MAILBOX_DETAIL;
  record->m_strDisplayName = source;
  record->m_strEmail = target;
  record->m_strAccountName = reason;
  m_pUnmapped->m_pMailboxes->append(record);
}

void CMailboxCSVImportExport::OfferToAddedGroup(const QString& address) {
  if (!m_pAddedGroup) return;
  // Without a current group the search finds nothing. An address listed already, in any group of
  // the directory and in any letter case, is that entry's: a second entry would make the server's
  // one mailbox two in the list.
  if (m_pCurrentGroup) {
    ST_EXCHANGE_LIST groups = m_pDirectory ? *m_pDirectory : ST_EXCHANGE_LIST();
    groups << m_pCurrentGroup << m_pAddedGroup;
    for (const ST_EXCHANGE* group : groups)
      if (group && group->FindMailboxByEmail(address)) return;
  }
  if (!m_pAddedGroup->m_pMailboxes) m_pAddedGroup->m_pMailboxes = new ST_MAILBOX_LIST;
  auto* mailbox = new ST_MAILBOX_DETAIL;
  mailbox->m_strDisplayName = address;
  mailbox->m_strEmail = address;
  m_pAddedGroup->m_pMailboxes->append(mailbox);
}
