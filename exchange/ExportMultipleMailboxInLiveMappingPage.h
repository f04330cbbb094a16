#pragma once
// The mailbox-mapping page of the many-mailbox wizard: one row per source PST with checked
// folders, matched by file name with a mailbox of the target list, mapped by hand through
// "Map Mailboxes", to and from CSV, optionally validated by opening each mailbox in a thread of
// the page. The export job reads the finished grid: the check boxes, the target text (column 1),
// the PST's root item (column 4) and the mailbox record (column 5).

#include "engine/records/MailboxRecords.h"
#include "platform/Controls.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "util/RunState.h"

#include <QWidget>
#include <functional>
#include <map>

class CCheckBoxBCGPGridCtrl;
class CExportMultipleMailboxInLiveSheet;
class CTargetMailboxSession;
class QComboBox;
class QLabel;
class QPushButton;

class CExportMultipleMailboxInLiveMappingPage : public QWidget, public MessageTarget {
  Q_OBJECT

 public:
  enum Column { kPstColumn = 0, kTargetColumn, kValidationColumn, kMainItemColumn, kRootItemColumn, kMailboxColumn };

  explicit CExportMultipleMailboxInLiveMappingPage(CExportMultipleMailboxInLiveSheet* sheet, QWidget* parent = nullptr);
  ~CExportMultipleMailboxInLiveMappingPage() override;

  void OnSetActive();
  bool OnWizardNext();
  // The page to go back to.
  int OnWizardBack() const;
  void OnGroupChanged();
  void AutoMatchAllRows();
  // Maps the row to the one mailbox text names (its address, else its display name); where it
  // names several, or the mailbox's address is another's too, the row is left unmapped and its
  // validation cell says why.
  void AutoMatchRow(const QString& text, int row, bool strip);
  // The mailbox AutoMatchRow would map for text, or null (with *why where it refuses one).
  ST_MAILBOX_DETAIL* MatchMailbox(const QString& text, bool strip, QString* why = nullptr) const;
  // Maps the row to this very mailbox (the one chosen in "Map Mailboxes"); false, said to the
  // user, where its address is another listed mailbox's too.
  bool MapRowTo(int row, ST_MAILBOX_DETAIL* mailbox);
  // Why two entries cannot be told apart by the mail server (one address, letter case aside),
  // naming both; outcome says what is left undone for them ("neither is mapped").
  static QString SameAddressText(const ST_MAILBOX_DETAIL& one, const ST_MAILBOX_DETAIL& other, const QString& outcome);
  // Why a mailbox cannot be mapped for want of an address (a directory entry without one, or with
  // one that is blank, has no "@" or holds a line break or other control), naming it; empty when
  // its address is usable, or when a record no directory gave has none (it is opened by other
  // means).
  static QString NoAddressText(const ST_MAILBOX_DETAIL& mailbox);
  // The one mailbox (not an archive) of groups that has address, letter case aside; null where
  // none has, or where several have it (*why names two, outcome saying what is left undone).
  static ST_MAILBOX_DETAIL* MailboxOfAddress(const ST_EXCHANGE_LIST& groups, const QString& address,
                                             const QString& outcome, QString* why);
  // Why mailbox is refused where another entry of groups of its kind (a mailbox, or an archive)
  // has its address in any letter case (SameAddressText, naming the first such entry); empty when
  // none has.
  static QString SameAddressRefusal(const ST_EXCHANGE_LIST& groups, const ST_MAILBOX_DETAIL& mailbox, const QString& outcome);
  // The directory the rows were mapped from, read again as it is now, and each checked row's
  // mailbox looked up in it (by the job, on its thread, as it starts): by record, why nothing may
  // be written into it. An address two entries hold now (letter case and end blanks aside) names
  // both; the address of an entry the directory gave that no entry holds any more, or a directory
  // that cannot be read, is told as such. Empty where the rows were not mapped from a directory,
  // and where stopped (asked from another thread while the directory is read) turned true: the
  // user's stop ends the reading at once.
  std::map<const ST_MAILBOX_DETAIL*, QString> MappedAddressRefusals(const std::function<bool()>& stopped);
  void OnMapSource();
  void OnGridDoubleClick(int row);
  void OnValidate();
  void OnValidationFinished();
  int CountUsableRows();
  void OnExportCsv();
  void OnImportCsv();
  void ResetRowMarks();
  void MoveUncheckedRowsToEnd();
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  void SetValidationState(int state) { m_nValidationState.SetRunState(state); }
  int GetValidationState() const { return m_nValidationState.Get(); }
  CRunState& ValidationState() { return m_nValidationState; }
  int WaitWhileValidationPaused() const { return m_nValidationState.WaitWhilePaused(); }
  void StopValidation();
  void SetBackPage(int page) { m_nBackPage = page; }
  void EnableMappingControls(bool on);
  void SetRebuildGrid() { m_bRebuildGrid = true; }

  // The row's references (column 4: the PST's root item in the source tree; column 5: the
  // mapped mailbox record).
  HTREEITEM RowRootItem(int row) const;
  ST_MAILBOX_DETAIL* RowMailbox(int row) const;
  void SetRowMailbox(int row, ST_MAILBOX_DETAIL* mailbox);

  CCheckBoxBCGPGridCtrl* Grid() const { return m_MappingGrid; }
  QComboBox* GroupCombo() const { return m_GroupCombo; }
  QLabel* ValidationLabel() const { return m_ValidationLabel; }
  QPushButton* ExportCsvButton() const { return m_btnExportCsv; }
  QPushButton* ImportCsvButton() const { return m_btnImportCsv; }
  QString CurrentGroupName() const;

  ST_EXCHANGE_LIST* m_pGroupList = nullptr;  // the target page's list when it offers groups
  ST_EXCHANGE* m_pCurrentGroup = nullptr;
  ST_EXCHANGE* m_pAddedGroup;                // owned
  CTargetMailboxSession* m_pSession = nullptr;
  bool m_bRebuildGrid = true;

 private:
  // Looks for a checked row with a target, matching rows that have only a text (step 3 of
  // Validate and of Next); false with the message shown when there is none.
  bool FindMappedRow();
  bool AnyRowChecked() const;
  // Whether mailbox has an address the mail server takes (NoAddressText), no other listed
  // mailbox of the same kind (of any server group, or added) has it in any letter case, and, for
  // an archive, no two mailboxes carry it; *why says which does not hold, naming the mailboxes.
  bool HasOwnAddress(const ST_MAILBOX_DETAIL* mailbox, QString* why) const;
  // Every server group of the directory (else the shown one) and the group of those added.
  ST_EXCHANGE_LIST ListedGroups() const;
  // The one entry of the directory (of any server group) or of those added whose mapped row shows
  // text ("Name <address>"); null for an address alone, or where none or several show so.
  ST_MAILBOX_DETAIL* EntryShownAs(const QString& text) const;
  // The one mailbox (not an archive) of the directory (of any server group) or of those added
  // that has address, letter case aside; null where none has, or where several have it (*why
  // names two).
  ST_MAILBOX_DETAIL* EntryOfAddress(const QString& address, QString* why) const;
  // The row unchecked, its colours those of a row not mapped.
  void UnmarkRow(int row);
  void ValidationThread();
  // Whether a mailbox that did not open may open later: the failure is no verdict on it.
  static bool IsPassingOpenFailure(const QString& failure);
  QString Cell(int row, int column) const;
  void SetCell(int row, int column, const QString& text);

  CExportMultipleMailboxInLiveSheet* m_pSheet;
  CRunState m_nValidationState{RUN_STATE_STOP};
  int m_nBackPage = -1;
  WorkerThread m_validationThread;
  CCheckBoxBCGPGridCtrl* m_MappingGrid;
  QComboBox* m_GroupCombo;
  QLabel* m_GroupLabel;
  QLabel* m_ValidationLabel;
  StaticText m_validationText;
  QLabel* m_NoteText;
  QPushButton* m_btnMapSource;
  QPushButton* m_btnValidate;
  QPushButton* m_btnExportCsv;
  QPushButton* m_btnImportCsv;
};
