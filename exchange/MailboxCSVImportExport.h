#pragma once
// CSV import and export of the mailbox-mapping grid (column 0 the source PST, column 1 the
// target mailbox). Export is that of CCSVImportExport; import matches rows instead of adding
// them: each line names a source and a target address, and either maps the grid row of that
// source (checked, coloured, the target in column 1) or is kept as unmapped with the reason.

#include "engine/records/MailboxRecords.h"
#include "jobs/CSVImportExport.h"

#include <QBrush>
#include <QSet>
#include <map>

class QTreeWidgetItem;

class CMailboxCSVImportExport : public CCSVImportExport {
 public:
  CMailboxCSVImportExport();
  ~CMailboxCSVImportExport() override;
  CMailboxCSVImportExport(const CMailboxCSVImportExport&) = delete;
  CMailboxCSVImportExport& operator=(const CMailboxCSVImportExport&) = delete;

  // Adds a column and makes it the one that holds the source.
  void AddColumn(int column);
  void SetMatchMode() { m_bMatchMode = 1; }

  // 1 when at least one line mapped a row, 0 when none did, 2 when there was no grid, no column
  // or no file. m_nMatched and the mailboxes of m_pUnmapped then tell the details.
  int ImportFromFile(QWidget* owner, CCheckBoxGridBase* grid);
  void ImportLine(const QString& line) override;
  void MatchLine(const QString& line);
  // Whether the import takes text as a target: a usable mail address (IsUsableMailAddress).
  static bool IsTargetAddress(const QString& text);
  // The address of a target written as a mapped row shows its mailbox ("Name <address>"), else
  // the target itself.
  static QString TargetAddress(const QString& target);

  ST_EXCHANGE* m_pCurrentGroup = nullptr;  // not owned
  // Not owned: every group of the directory; null: the current group alone. An address one of
  // them holds is that entry's, and is not added again.
  const ST_EXCHANGE_LIST* m_pDirectory = nullptr;
  ST_EXCHANGE* m_pAddedGroup = nullptr;    // not owned
  ST_EXCHANGE* m_pUnmapped = nullptr;      // owned: one record per refused line
  QSet<const QTreeWidgetItem*> m_matchedRows;  // the grid rows lines mapped
  int m_nMatched = 0;
  int m_nUnmatched = 0;
  int m_nMatchColumn = -1;
  int m_bMatchMode = 0;

 private:
  void AddUnmapped(const QString& source, const QString& target, const QString& reason);
  void OfferToAddedGroup(const QString& address);
  // A row a line mapped: the line's texts and the row as it was before, so that a second line
  // naming the same source leaves the row as it was (which of the two is meant is the user's choice).
  struct FirstMatch {
    QString source, target;
    QString text;  // the row's target text before
    int check = 0;
    QBrush background[2], foreground[2];
  };
  std::map<const QTreeWidgetItem*, FirstMatch> m_firstMatch;
  QSet<const QTreeWidgetItem*> m_namedTwice;  // rows several lines named: none of them mapped
};
