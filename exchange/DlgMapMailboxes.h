#pragma once
// "Map Mailboxes": picks the target mailbox of one source PST of the mailbox-mapping page. Lists
// the mailboxes of the page's current group and of its group of mailboxes added by hand; a
// mailbox can be added by its address (the directory's entry of that address, with the archive
// the directory gives it), one by one or from a CSV file of names and addresses, and the list
// exported to CSV.
// On OK the chosen row's mailbox record is the result (its name too, for a row that has none).

#include <QDialog>
#include <QList>
#include <QString>

class CCheckBoxBCGPGridCtrl;
class QLabel;
class QLineEdit;
class QPushButton;
struct ST_EXCHANGE;
struct ST_MAILBOX_DETAIL;

class CDlgMapMailboxes : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kAddId = 1157;
  static constexpr int kExportCsvId = 1155;
  static constexpr int kImportCsvId = 1156;
  static constexpr int kUserEmailId = 1138;
  static constexpr int kPromptId = 1169;

  explicit CDlgMapMailboxes(QWidget* parent = nullptr);

  void OnInitDialog();
  void OnOK();
  void OnGridDoubleClick(int row);
  void OnAddMailbox();
  void OnExportCsv();
  void OnImportCsv();
  // Whether text equals the name or the address of a listed row (trimmed, without regard to case).
  bool IsInList(const QString& text) const;

  QString m_strUserEmail;
  QString m_strChosen;
  ST_MAILBOX_DETAIL* m_pChosen = nullptr;  // the chosen row's record, or null
  QString m_strSourceName;
  ST_EXCHANGE* m_pCurrentGroup = nullptr;  // not owned
  ST_EXCHANGE* m_pAddedGroup = nullptr;    // not owned; receives the mailboxes added here
  // Not owned: every group of the directory, where an address typed is looked up; null: the
  // current group alone.
  const QList<ST_EXCHANGE*>* m_pDirectory = nullptr;

  CCheckBoxBCGPGridCtrl* m_MailboxList = nullptr;
  QLabel* m_Prompt = nullptr;
  QLineEdit* m_edUserEmail = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void AddGroupRows(const ST_EXCHANGE* group);
  void AddMailboxRow(const QString& name, const QString& address, ST_MAILBOX_DETAIL* mailbox);
  ST_MAILBOX_DETAIL* RowRecord(int row) const;
  void AppendToAddedGroup(ST_MAILBOX_DETAIL* mailbox);
  bool IsListed(const ST_MAILBOX_DETAIL* mailbox) const;
  // Lists the mailbox of a usable address: the one entry of the directory (any server group) or of
  // those added that has it, letter case aside, with the archive the directory gives it, unless
  // listed already; else a record of its own named name. Empty, or the sentence why it is not
  // added (several entries have the address).
  QString AddAddress(const QString& name, const QString& address);

  bool m_bInitialised = false;
};
