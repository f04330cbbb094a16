#pragma once
// Lists the mailboxes of an Office 365 tenant through the helper program o365list and turns
// its output into one "Office 365" group; falls back to the user's own mailbox when nothing
// can be listed.

#include "platform/Window.h"

#include "companions/o365list/TokenClient.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

struct ST_EXCHANGE;
struct ST_OFFICE365_MAILBOX;

class COffice365MailboxLister {
 public:
  COffice365MailboxLister() = default;
  ~COffice365MailboxLister();
  COffice365MailboxLister(const COffice365MailboxLister&) = delete;
  COffice365MailboxLister& operator=(const COffice365MailboxLister&) = delete;

  // Exchange Online takes no password: the listing signs in with a token only (the user's own
  // sign-in, or the tenant's application where one is set), whatever setting "Office365/SignIn" says.
  bool ListMailboxes(const QString& address, QString* error, QList<ST_EXCHANGE*>* groups, HWND owner, bool grantFullAccess,
                     const QString& serverAddress);
  void Shutdown();
  // Shuts down and ends the helper program, for the page that lists going away (a listing under
  // way is stopped first).
  void End();
  void RequestStop();
  // Where the page shows what the sign-in waits for (the browser, the code): called from the
  // listing's thread.
  void SetShowStatus(std::function<void(const QString&)> show) { m_showStatus = std::move(show); }
  // True after a listing that delivered the tenant's records (only such a list is cached).
  bool IsListComplete() const { return m_bListComplete; }

  static QString FindHomeServer(const QString& address, const QList<ST_EXCHANGE*>* groups);
  // Reads an output file as mailbox records; false with *errorText when it holds an error.
  bool ReadRecords(const QString& path, QString* errorText);
  // Adds the entries of the parsed records to the group; returns how many were made.
  int AddRecordEntries(ST_EXCHANGE* group) const;
  static void AddOwnMailbox(const QString& address, QList<ST_EXCHANGE*>* groups);

 private:
  bool EnsureHelperRunning();
  bool Connect(const QString& address, QString* error, const QString& serverAddress);
  bool StartListing(HWND owner, bool grantFullAccess);
  // The Graph token of the listing's account (the tenant's application where one is set); renew:
  // not the one this run holds, which Graph refused.
  o365::AccessToken GraphToken(bool renew) const;
  // Hands the helper the sign-in over its socket; false with the helper's reason.
  bool SendSignIn(const QString& credential, const QString& method, QString* error);
  void WriteReason(const QString& reason);
  int ParseOutput(const QString& address, QString* text, QList<ST_EXCHANGE*>* groups);
  void ClearRecords();
  void AddPair(const QString& line);

  QList<ST_OFFICE365_MAILBOX*>* m_pRecords = nullptr;
  ST_OFFICE365_MAILBOX* m_pCurrentRecord = nullptr;
  QString m_strAddress;
  QString m_strServerAddress;
  bool m_bListed = false;         // a listing command ran and its output is to be read
  bool m_bListComplete = false;
  std::atomic<bool> m_bStopRequested{false};  // set from the window while a listing is prepared
  std::function<void(const QString&)> m_showStatus;
};

// The value of the first pair of the record whose key, trimmed and lower-cased, is `key`.
QString FindOffice365Value(const ST_OFFICE365_MAILBOX* record, const QString& key);
