#include "exchange/Office365MailboxLister.h"

#include "companions/o365list/HelperProtocol.h"
#include "companions/o365list/TokenClient.h"
#include "engine/records/MailboxRecords.h"
#include "exchange/Office365Helper.h"
#include "platform/UiHooks.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>
#include <iterator>

namespace {
const QString kOffice365Group = QStringLiteral("Office 365");
const QString kArchivePrefix = QStringLiteral("(Archive) - ");

QString WithExeName(QString text) {
  return text.replace(QLatin1String("<<EXE_NAME>>"), QLatin1String(o365::kHelperName));
}

QString OutputPath() {
  return COffice365Helper::Instance().Folder() + "/" + o365::kOutputFileName;
}

// The output file's lines: UTF-8 (a byte-order mark is honoured), a CR before the LF dropped.
bool ReadLines(const QString& path, QStringList* lines) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = file.readAll();
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  QString text = QString::fromUtf8(bytes);
  if (text.endsWith('\n')) text.chop(1);
  *lines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
  for (QString& line : *lines)
    if (line.endsWith('\r')) line.chop(1);
  return true;
}

ST_MAILBOX_DETAIL* NewMailbox(const QString& name, const QString& email) {
  auto* mailbox = new ST_MAILBOX_DETAIL;
  mailbox->m_strDisplayName = name;
  mailbox->m_strEmail = email;
  return mailbox;
}
}  // namespace

QString FindOffice365Value(const ST_OFFICE365_MAILBOX* record, const QString& key) {
  if (!record || !record->m_pData) return {};
  const QString wanted = key.toLower();
  for (const ST_OFFICE365_DATA* pair : *record->m_pData)
    if (pair->m_strKey.trimmed().toLower() == wanted) return pair->m_strValue;
  return {};
}

COffice365MailboxLister::~COffice365MailboxLister() { Shutdown(); }

void COffice365MailboxLister::ClearRecords() {
  if (m_pRecords) qDeleteAll(*m_pRecords);
  delete m_pRecords;
  m_pRecords = nullptr;
  m_pCurrentRecord = nullptr;
}

void COffice365MailboxLister::Shutdown() {
  ClearRecords();
  auto& helper = COffice365Helper::Instance();
  if (helper.IsRunning()) {
    helper.Send(o365::kShutdownBegin);
    helper.Send(o365::kShutdownEnd);
  }
}

void COffice365MailboxLister::End() {
  Shutdown();
  COffice365Helper::Instance().End();
}

void COffice365MailboxLister::RequestStop() {
  m_bStopRequested = true;
  if (COffice365Helper::Instance().IsRunning()) COffice365Helper::Instance().Send(o365::kStop);
}

bool COffice365MailboxLister::EnsureHelperRunning() {
  auto& helper = COffice365Helper::Instance();
  if (helper.IsRunning()) return true;
  if (!QFileInfo(COffice365Helper::ProgramPath()).isExecutable()) {
    KitMessageBox(WithExeName("Cannot find \"<<EXE_NAME>>\"") + ". " +
                  WithExeName("(Please verify \"<<EXE_NAME>>\" Exe in program file or reinstall "
                              "the software)"));
    return false;
  }
  return helper.Start();
}

o365::AccessToken COffice365MailboxLister::GraphToken(bool renew) const {
  const o365::SignInSettings signIn = o365::SignInSettings::Load(m_strServerAddress);
  o365::TokenClient client(m_strAddress, m_strServerAddress);
  client.SetStop(&m_bStopRequested);
  client.SetShowWaiting(m_showStatus);
  if (!signIn.appClientId.isEmpty()) {
    if (renew) o365::TokenClient::ForgetApplicationTokens(signIn.tenant, signIn.appClientId);
    return client.ForApplication(signIn.tenant, signIn.appClientId, signIn.appGraphScopes);
  }
  if (renew) client.ForgetAccessTokens();
  return client.ForUser(signIn.graphScopes);
}

bool COffice365MailboxLister::SendSignIn(const QString& credential, const QString& method, QString* error) {
  auto& helper = COffice365Helper::Instance();
  // The request goes over the helper's socket only: no file ever holds the credential.
  QByteArray request;
  for (const QString& line : {m_strAddress, credential, m_strServerAddress, method}) request += line.toUtf8() + '\n';
  QFile::remove(OutputPath());
  const bool sent = helper.IsRunning() && helper.Send(o365::kConnect, request);
  request.fill('\0');
  if (!helper.IsRunning() && !sent) {
    *error = WithExeName("\"<<EXE_NAME>>\" is not running.");
    return false;
  }
  QStringList outcome;
  const bool answered = sent && ReadLines(OutputPath(), &outcome);
  QFile::remove(OutputPath());
  if (!answered) {
    if (error->isEmpty())
      *error = "The Office 365 lister did not answer the sign-in to Microsoft Graph; check the internet "
               "connection and the sign-in.";
    return false;
  }
  const QString text = outcome.join(QString());
  if (text.isEmpty()) return true;
  *error = text;
  return false;
}

bool COffice365MailboxLister::Connect(const QString& address, QString* error, const QString& serverAddress) {
  auto& helper = COffice365Helper::Instance();
  helper.Send(o365::kReset);
  m_strAddress = address;
  m_strServerAddress = serverAddress;
  if (address.isEmpty() || serverAddress.isEmpty()) return false;
  QFile::remove(OutputPath());
  if (!QFileInfo(COffice365Helper::ProgramPath()).isExecutable()) {
    EnsureHelperRunning();
    return false;
  }
  // The helper gets an access token of the user's own sign-in, or of the tenant's application
  // where one is set; never a password (with the password sign-in of the settings too).
  const o365::AccessToken token = GraphToken(false);
  if (!token.Ok()) {
    *error = token.error;
    return false;
  }
  return SendSignIn(QString::fromLatin1(token.token), QStringLiteral("Bearer"), error);
}

bool COffice365MailboxLister::StartListing(HWND owner, bool grantFullAccess) {
  (void)owner;  // message boxes are owned by the active window
  auto& helper = COffice365Helper::Instance();
  if (!helper.IsRunning()) return false;
  const int answer = KitMessageBox(
      "Please be informed that fetching all mailbox list from Office 365 is time taken "
      "process.\n\rRather, you can also add multiple mailbox using manual process in next "
      "step.\n\rYou can add mailbox one by one or using CSV file.\n\r\n\rWould you wish to add "
      "mailbox manually?",
      MB_YESNO, "Confirmation");
  // A stop confirmed before the listing began would reach the helper while it is idle.
  if (answer == IDYES || m_bStopRequested) return true;
  m_bListed = helper.Send(grantFullAccess ? o365::kListMailboxesGrantingAccess
                                          : o365::kListMailboxes);
  // Graph refused the token as expired: renewed once, the listing goes on where it stopped.
  QStringList output;
  if (m_bListed && !m_bStopRequested && ReadLines(OutputPath(), &output) &&
      output.join(QString()) == QLatin1String(o365::kRenewTokenTag)) {
    QFile::remove(OutputPath());
    const o365::AccessToken token = GraphToken(true);
    QString error;
    if (!token.Ok()) {
      WriteReason(token.error);
    } else if (!SendSignIn(QString::fromLatin1(token.token), QStringLiteral("Bearer"), &error)) {
      WriteReason(error);
    } else {
      m_bListed = helper.Send(o365::kResumeListing);
    }
  }
  return true;
}

// The output a listing leaves when the program itself stopped it: the reason.
void COffice365MailboxLister::WriteReason(const QString& reason) {
  QFile file(OutputPath());
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(reason.toUtf8());
}

void COffice365MailboxLister::AddPair(const QString& line) {
  const int end = line.indexOf(">>");
  if (end == 0) return;
  auto* pair = new ST_OFFICE365_DATA;
  if (end < 0) {
    pair->m_strKey = line.left(1);
  } else {
    pair->m_strKey = line.left(end + 2).remove("<<").remove(">>").toUpper();
    pair->m_strValue = line.mid(end + 2);
  }
  if (!m_pCurrentRecord->m_pData) m_pCurrentRecord->m_pData = new QList<ST_OFFICE365_DATA*>;
  m_pCurrentRecord->m_pData->append(pair);
}

bool COffice365MailboxLister::ReadRecords(const QString& path, QString* errorText) {
  ClearRecords();
  QStringList lines;
  if (!ReadLines(path, &lines)) return false;
  const int end = static_cast<int>(std::find(lines.begin(), lines.end(), QString()) - lines.begin());
  lines = lines.mid(0, end);  // reading stops at the first empty line
  if (lines.isEmpty()) return true;
  if (!lines.first().contains(QLatin1String(o365::kRecordTag))) {
    *errorText = lines.join(QString());
    return false;
  }
  m_pRecords = new QList<ST_OFFICE365_MAILBOX*>;
  for (const QString& line : lines) {
    if (line.contains(QLatin1String(o365::kRecordTag))) {
      m_pCurrentRecord = new ST_OFFICE365_MAILBOX;
      m_pRecords->append(m_pCurrentRecord);
    }
    AddPair(line);
  }
  return true;
}

int COffice365MailboxLister::AddRecordEntries(ST_EXCHANGE* group) const {
  if (!m_pRecords) return 0;
  int made = 0;
  for (const ST_OFFICE365_MAILBOX* record : *m_pRecords) {
    const QString name = FindOffice365Value(record, "DisplayName");
    const QString exchangeDn = FindOffice365Value(record, "LegacyExchangeDN");
    const QString email = FindOffice365Value(record, "WindowsEmailAddress");
    if (name.isEmpty() && exchangeDn.isEmpty() && email.isEmpty()) continue;
    // Split at the "@": everything after it is the domain. (A one-letter name before the "@"
    // must not make the whole address the domain.)
    const int at = email.indexOf('@');
    const QString domain = at >= 0 ? email.mid(at + 1) : email;
    const QString archiveDatabase = FindOffice365Value(record, "ArchiveDatabase");
    const QString archiveGuid = FindOffice365Value(record, "ArchiveGuid");
    if (!group->m_pMailboxes) group->m_pMailboxes = new QList<ST_MAILBOX_DETAIL*>;
    if (!archiveDatabase.isEmpty() && !archiveGuid.isEmpty()) {
      ST_MAILBOX_DETAIL* twin = NewMailbox(kArchivePrefix + name, email);
      twin->m_strExchangeDN = exchangeDn;
      twin->m_strHomeServer = archiveGuid + "@" + domain;
      twin->m_strArchiveName = email;
      group->m_pMailboxes->append(twin);
      ++made;
    }
    ST_MAILBOX_DETAIL* mailbox = NewMailbox(name, email);
    mailbox->m_strExchangeDN = exchangeDn;
    mailbox->m_strHomeServer = FindOffice365Value(record, "ExchangeGuid") + "@" + domain;
    group->m_pMailboxes->append(mailbox);
    ++made;
  }
  return made;
}

void COffice365MailboxLister::AddOwnMailbox(const QString& address,
                                            QList<ST_EXCHANGE*>* groups) {
  auto* group = new ST_EXCHANGE;
  group->m_strName = kOffice365Group;
  group->m_pMailboxes = new QList<ST_MAILBOX_DETAIL*>;
  group->m_pMailboxes->append(NewMailbox(address, address));
  ST_MAILBOX_DETAIL* twin = NewMailbox(kArchivePrefix + address, address);
  twin->m_strArchiveName = kArchivePrefix + address;
  group->m_pMailboxes->append(twin);
  groups->append(group);
}

int COffice365MailboxLister::ParseOutput(const QString& address, QString* text,
                                         QList<ST_EXCHANGE*>* groups) {
  const QString path = OutputPath();
  QString errorText;
  const bool opened = QFileInfo::exists(path);
  const bool records = opened && ReadRecords(path, &errorText);
  QFile::remove(path);
  if (!opened) {
    *text = "Cannot find Office 365 mailboxes.";
    AddOwnMailbox(address, groups);
    return 1;
  }
  auto* group = new ST_EXCHANGE;
  group->m_strName = kOffice365Group;
  const int made = records ? AddRecordEntries(group) : 0;
  ClearRecords();
  if (made > 0) {
    groups->append(group);
    // A list delivered while a stop was asked for may have been cut short by the helper.
    m_bListComplete = m_bListed && !m_bStopRequested;
    return made;
  }
  group->ClearMailboxes();
  delete group;
  // The helper's reason for listing nothing is reported, not swallowed.
  *text = errorText;
  AddOwnMailbox(address, groups);
  return 1;
}

bool COffice365MailboxLister::ListMailboxes(const QString& address, QString* error, QList<ST_EXCHANGE*>* groups,
                                            HWND owner, bool grantFullAccess,
                                            const QString& serverAddress) {
  m_bListed = false;
  m_bListComplete = false;
  m_bStopRequested = false;
  if (!EnsureHelperRunning()) return false;
  const bool connected = Connect(address, error, serverAddress);
  const bool started = connected && StartListing(owner, grantFullAccess);
  QString parseText;
  ParseOutput(address, &parseText, groups);
  if (error->isEmpty()) *error = parseText;
  const bool helperFailed = m_bListed && !m_bListComplete && !parseText.isEmpty();
  if (connected && started && !helperFailed) return true;
  // Stopped by the user (the sign-in's wait too): the page says so and asks nothing more.
  if (m_bStopRequested) {
    error->clear();
    return false;
  }
  // A refusal that tells its cause is put on neither the sign-in nor a permission.
  const bool causeTold = std::any_of(std::begin(o365::kCauseToldOpenings), std::end(o365::kCauseToldOpenings),
                                     [&](const char* opening) { return error->startsWith(QLatin1String(opening)); });
  const QString cause = causeTold ? QString()
                                  : QStringLiteral("The sign-in may have failed, or Microsoft Graph did not give the list of "
                                                   "Office 365 users for lack of permission. \n\r");
  const int answer = KitMessageBox(
      *error + "\n\r\n\r" + cause + "you can add "
               "mailbox one by one or using CSV file at the next step.\n\r\n\rWould you wish to "
               "continue further?",
      MB_YESNO, "Confirmation");
  error->clear();
  return answer == IDYES;
}

QString COffice365MailboxLister::FindHomeServer(const QString& address,
                                                const QList<ST_EXCHANGE*>* groups) {
  if (address.isEmpty() || !groups) return {};
  for (const ST_EXCHANGE* group : *groups)
    if (const ST_MAILBOX_DETAIL* mailbox = group->FindMailboxByEmail(address))
      return mailbox->m_strHomeServer;
  return {};
}
