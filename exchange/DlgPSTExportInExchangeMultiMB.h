#pragma once
// The job of the many-mailbox live export (job type 5): for every checked mapping row that names
// a mailbox it makes that mailbox current in the wizard's one session and exports the checked
// folders of the row's PST into it, folder by folder, as the single-target job does.

#include "exchange/DlgPSTExportInExOffice.h"

#include <map>
#include <vector>

class CExportMultipleMailboxInLiveMappingPage;
struct ST_MAILBOX_DETAIL;

// What the status page hands to the job besides the common setup.
struct ST_MANY_MAILBOX_JOB {
  CExportMultipleMailboxInLiveMappingPage* m_pMappingPage = nullptr;
  QString m_strGroupName;  // the mapping page's current mailbox group
};

class CDlgPSTExportInExchangeMultiMB : public CDlgPSTExportInExOffice {
  Q_OBJECT

 public:
  static void Register();
  // Tests: a shorter wait for a mailbox's logon turned away (0: kTurnedAwayBudgetMs).
  static void SetTurnedAwayBudget(qint64 ms);

  explicit CDlgPSTExportInExchangeMultiMB(const ST_JOB_SETUP& setup);

  // "From Source "S" To Target"T" " (no blank before the second quote, one after it).
  static QString RowHeader(const QString& source, const QString& target);
  // The mailbox as the status rows, the report and the mapping grid name it: its display name
  // (on one line) and its address.
  static QString MailboxName(const ST_MAILBOX_DETAIL& mailbox);

 protected:
  void RunWorker() override;
  // A folder's row carries the header of its file's mapping row.
  void FolderRowTexts(HTREEITEM folder, QString& description, QString& sourcePath, QString& targetPath) const override;
  // The mapped source files, each once per mailbox it goes to.
  std::vector<HTREEITEM> SourceRoots() override { return MappedRoots(); }

 private:
  // Every checked mapping row, in turn, to the job's last save.
  void ExportMappingRows();
  void ExportMappingRow(HTREEITEM root, ST_MAILBOX_DETAIL* mailbox);
  // The source files of the checked mapping rows that name a mailbox: the files the job exports.
  std::vector<HTREEITEM> MappedRoots();
  // Whether the administrator's own logon is still taken, asked after a mailbox's logon was
  // refused: a refusal of the administrator's logon (*refusal, the store's words) ends the job's
  // later mailboxes, a refusal of one mailbox ends only that one.
  bool AdministratorLogonHolds(QString* refusal);
  // The status rows from first on that tell failure in its words tell told's in their place.
  void RetellRowsFrom(int first, const QString& failure, const QString& told);
  // Makes the mailbox the session's current one. A logon the server turns away for now (busy, or
  // the user's connections at its limit) is asked again after a pause for as long as a store of
  // the single-target job waits out such logons; a stop ends the waiting at once.
  bool OpenMailbox(ST_MAILBOX_DETAIL* mailbox, QString& error);
  static constexpr qint64 kTurnedAwayBudgetMs = 120000;

  // Why a mapped mailbox is not opened, by record: the directory, looked at again as the job
  // started, no longer gives its address one entry (or could not be read).
  std::map<const ST_MAILBOX_DETAIL*, QString> m_DirectoryRefusals;
  // The refusal of the administrator's own logon, once met: every later mailbox fails with it.
  QString m_strAdministratorRefusal;
  // The first status row of the mailbox being exported.
  int m_nMailboxFirstRow = 0;

  ST_MANY_MAILBOX_JOB m_job;
  // Each mapped source file's row header, by the file's item text.
  std::map<QString, QString> m_RowHeaders;
};
