// The fault matrix: every job as the program opens it (its wizard, answered through the UI hooks)
// under each fault that can meet it: a target file system that fills, the process killed at a
// random moment and the job run again, an IMAP link dropped after the server stored an APPEND, the
// mail server stopped in the middle, a wrong password, and recovered values that are hostile
// (CR/LF, "../", NUL, 300-character message ids). Each case checks that every source item is in
// the target exactly once, or that the job's outcome names as many items lost as are missing; that
// no file under a final name is partial; and that the source file is unchanged. One summary line
// ends the run.

#include "BrowseTestFrame.h"
#include "PstReadBack.h"
#include "PstSampleContent.h"
#include "companions/mapi/logon/AccountLogon.h"
#include "companions/mapi/logon/Credentials.h"
#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/logon/ProfileRegistry.h"
#include "companions/mapi/stores/ImapStore.h"
#include "companions/mapi/stores/PstStore.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "exchange/DlgPSTExportInExOffice.h"
#include "exchange/ExportInLiveExchangeSheet.h"
#include "exchange/ExportInLiveExchangeStatusPage.h"
#include "exchange/ItemsOnTheirWay.h"
#include "exchange/ExportInLiveExchangeTargetPage.h"
#include "exchange/ExportMultipleMailboxInLiveMappingPage.h"
#include "exchange/ExportMultipleMailboxInLiveSheet.h"
#include "exchange/ExportMultipleMailboxInLiveStatusPage.h"
#include "exchange/ExportMultipleMailboxInLiveTargetPage.h"
#include "controls/CheckBoxGridCtrl.h"
#include "jobs/JobDialog.h"
#include "jobs/SourceFilterPage.h"
#include "jobs/SourceFolderPage.h"
#include "jobs/EmailMapping.h"
#include "jobs/SourceFolderTree.h"
#include "jobs/ItemWriterPool.h"
#include "output/ExportSheet.h"
#include "output/ExportTargetPage.h"
#include "output/SaveSheet.h"
#include "output/SaveStatusPage.h"
#include "output/SaveTargetPage.h"
#include "platform/Settings.h"
#include "tests/exchange/ManyMailboxSources.h"
#include "tests/support/AccountProfile.h"
#include "tests/support/TestCredentials.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/DroppingProxy.h"
#include "tests/support/MaybeInTargetNames.h"
#include "tests/support/ReportPage.h"
#include "tests/support/ScriptedUiHooks.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <sys/stat.h>

using pelinor::test::DovecotServer;
using pelinor::test::PumpUntil;
using pelinor::test::TestUiHooks;
namespace sample = pelinor::pst::sample;
namespace prop = pelinor::pst::prop;

namespace {

const QString kSuccess = QStringLiteral("Process completed successfully");
const QString kAnn = QStringLiteral("ann@example.org");
const QString kAnnPassword = QStringLiteral("ann-pw");
constexpr int kItems = 24;
// The items the mailbox of the full-mailbox case takes.
constexpr int kItemsFitting = 10;
// The user's connections the server allows where it limits them.
constexpr int kConnectionsAllowed = 3;
// The slow uplink, and the large item sent over it (its attachment; about a third more as MIME).
constexpr std::size_t kUplinkRate = 30000;
// An uplink slower than the program's answer wait allows for (16 KB a second): behind a buffering
// hop the large item is still on its way when that wait runs out.
constexpr std::size_t kSlowerUplinkRate = 12 * 1024;
constexpr int kLargeItemBytes = 200 * 1024;
// An uplink slower than even the longest answer wait allows for (2 KB a second), the wait asked
// for, and an item sized so that its body is still on its way seconds after that wait ran out,
// while the other items (a few KB) arrive within theirs.
constexpr std::size_t kSlowestUplinkRate = 1200;
constexpr int kSlowestUplinkWait = 4 * pelinor::test::kWaitScale;
constexpr int kSlowestUplinkItemBytes = 18 * 1024 * pelinor::test::kWaitScale;
// Enough items for a job to commit its target several times before its end.
constexpr int kManyItems = 300;

// The items of the case in progress: kItems but where a case wants more.
int& ItemCount() {
  static int count = kItems;
  return count;
}
constexpr std::uint16_t kInternetMessageId = 0x1035;
// The child process that runs one case's job until it is killed.
constexpr char kChildCase[] = "PELINOR_MATRIX_CASE";
constexpr char kChildDir[] = "PELINOR_MATRIX_DIR";

enum class Kind { kSaveItems, kSaveAttachments, kNewPst, kExistingPst, kIncremental, kLive, kManyMailbox, kSaveItemsAsMsg };
enum class Fault {
  kHostileValues,
  kDiskFull,
  kKilled,
  kDroppedAppend,
  kDroppedAppendOnACopy,
  kServerStopped,
  kWrongPassword,
  kDiskFullMidCommit,
  kKilledRerunInPlace,
  kCopiesInTwoFolders,
  kSplitDiskFull,
  kSourceReplaced,
  kLateBody,
  kRefusedFolder,
  kLogonRefusedLater,
  kLogonRefusedMidJob,
  kLateCopyKept,
  kSilentServer,
  kSilentAfterLogon,
  kCutBodyDeliveredLate,
  kMailboxFull,
  kBusyForAMoment,
  kLogonTurnedAwayForNow,
  kConnectionLimit,
  kSlowUplink,
  kSlowUplinkBuffered,
  kSlowerUplinkBuffered,
  kSlowestUplinkBuffered,
  kStopWhileSlowBodyOnItsWay,
  kLateAnswers,
  kLateAnswersOneConnection,
  kLateLogonAnswers,
  kStopWhileSending,
  kLogonLinkCut,
  kStopWhileGreeting,
  kStopWhileIndexing,
  kLogonTurnedAwayForGood,
  kLateLogonAnswersAlways,
  kLogonTurnedAwayMidJob,
  kStopWhileTurnedAway,
  kStopWhileLogonsLate,
  kLookByMarkerRefusedForNow,
  kFolderLooksUnanswered,
  kStopWhileLookUpLogonWaits,
  kStopWhileLookUpLogonAnsweredLate,
  kStopWhileLookUpLogonHeldForGood,
  kStopWhileBodiesInHop,
};

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kSaveItems: return "save items";
    case Kind::kSaveAttachments: return "save attachments";
    case Kind::kNewPst: return "export into a new PST";
    case Kind::kExistingPst: return "export into an existing PST";
    case Kind::kIncremental: return "incremental export";
    case Kind::kLive: return "live export";
    case Kind::kManyMailbox: return "many-mailbox export";
    case Kind::kSaveItemsAsMsg: return "save items as MSG";
  }
  return "";
}

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kHostileValues: return "hostile values";
    case Fault::kDiskFull: return "target file system full";
    case Fault::kKilled: return "killed and run again";
    case Fault::kDroppedAppend: return "APPEND answer dropped, link down";
    case Fault::kDroppedAppendOnACopy: return "APPEND answer dropped on a second copy of items without message ids";
    case Fault::kServerStopped: return "server stopped mid-job";
    case Fault::kWrongPassword: return "wrong password";
    case Fault::kDiskFullMidCommit: return "target file system fills while the job writes or commits";
    case Fault::kKilledRerunInPlace: return "killed and run again into the same target";
    case Fault::kCopiesInTwoFolders: return "copies of one message in two folders";
    case Fault::kSplitDiskFull: return "split by size on a file system that fills";
    case Fault::kSourceReplaced: return "source file replaced at the same path";
    case Fault::kLateBody: return "APPEND body reaching the server after the client gave up";
    case Fault::kRefusedFolder: return "a folder the server refuses to make";
    case Fault::kLogonRefusedLater: return "password changed after the wizard's logon";
    case Fault::kLogonRefusedMidJob: return "password changed while the job writes";
    case Fault::kLateCopyKept: return "a late second copy the server does not let go";
    case Fault::kSilentServer: return "server that takes connections and never answers";
    case Fault::kSilentAfterLogon: return "server that answers logons and nothing after them";
    case Fault::kCutBodyDeliveredLate: return "APPEND link cut after its body went out, the body delivered later";
    case Fault::kMailboxFull: return "a mailbox that fills (over quota)";
    case Fault::kBusyForAMoment: return "a server that turns a CREATE and an APPEND down for a moment";
    case Fault::kLogonTurnedAwayForNow: return "logons turned away for now (UNAVAILABLE, INUSE, SERVERBUG)";
    case Fault::kConnectionLimit: return "a server that limits the user's connections";
    case Fault::kSlowUplink: return "a large item over a slow uplink";
    case Fault::kSlowUplinkBuffered: return "a large item over a slow uplink behind a buffering hop";
    case Fault::kSlowerUplinkBuffered: return "a large item behind a buffering hop, on an uplink slower than the answer wait allows";
    case Fault::kSlowestUplinkBuffered:
      return "a large item behind a buffering hop, on an uplink slower than even the longest answer wait allows";
    case Fault::kStopWhileSlowBodyOnItsWay: return "Stop and Yes while a large item is awaited past its answer wait";
    case Fault::kLateAnswers: return "every APPEND answered later than the wait";
    case Fault::kLateAnswersOneConnection: return "every APPEND answered later than the wait, one connection allowed";
    case Fault::kLateLogonAnswers: return "the job's first logons answered later than the wait";
    case Fault::kStopWhileSending: return "Stop and Yes while items are on their way";
    case Fault::kLogonLinkCut: return "the link cut during the job's first logons";
    case Fault::kStopWhileGreeting: return "Stop and Yes while a logon waits for a greeting that never comes";
    case Fault::kStopWhileIndexing: return "Stop and Yes while the duplicate check reads the target folder";
    case Fault::kLogonTurnedAwayForGood: return "every logon of the job turned away for now (UNAVAILABLE)";
    case Fault::kLateLogonAnswersAlways: return "every logon of the job answered later than the wait";
    case Fault::kLogonTurnedAwayMidJob: return "links cut mid-job, every later logon turned away for now (UNAVAILABLE)";
    case Fault::kStopWhileTurnedAway: return "stop while logons are turned away for now mid-job";
    case Fault::kStopWhileLogonsLate: return "stop while logons are answered later than the wait mid-job";
    case Fault::kLookByMarkerRefusedForNow: return "the look by marker after a late APPEND answer turned down for now (SERVERBUG)";
    case Fault::kFolderLooksUnanswered: return "every look at a folder's items (UID SEARCH ALL) left unanswered";
    case Fault::kStopWhileLookUpLogonWaits:
      return "Stop and Yes while the look-up of an item whose answer was lost, and the writers' logons, wait";
    case Fault::kStopWhileLookUpLogonAnsweredLate:
      return "Stop and Yes as above, the logon of the look after Yes answered after a pause within its wait";
    case Fault::kStopWhileLookUpLogonHeldForGood:
      return "Stop and Yes as above, the logon of the look after Yes never answered";
    case Fault::kStopWhileBodiesInHop:
      return "Stop and Yes while whole bodies wait in a buffering hop that passes them on soon after, logons held";
  }
  return "";
}

// Answers "Would you like to stop the process?" Yes, running atAnswer while the question is open
// (the job paused): what the relay has seen then is what it may see at all after Yes.
class AnswerStopQuestionYes : public UiHooks {
 public:
  explicit AnswerStopQuestionYes(std::function<void()> atAnswer) : m_atAnswer(std::move(atAnswer)) {}
  int ShowMessageBox(MessageBoxKind, const QString& text, const QString&, UINT) override {
    if (text != QStringLiteral("Would you like to stop the process?")) return IDOK;
    m_atAnswer();
    return IDYES;
  }

 private:
  std::function<void()> m_atAnswer;
};

struct Case {
  Kind kind;
  Fault fault;
};

const Case kCases[] = {
    {Kind::kSaveItems, Fault::kHostileValues},       {Kind::kSaveItems, Fault::kDiskFull},
    {Kind::kSaveItems, Fault::kKilled},              {Kind::kSaveAttachments, Fault::kHostileValues},
    {Kind::kSaveAttachments, Fault::kDiskFull},      {Kind::kSaveAttachments, Fault::kKilled},
    {Kind::kNewPst, Fault::kHostileValues},          {Kind::kNewPst, Fault::kDiskFull},
    {Kind::kNewPst, Fault::kKilled},                 {Kind::kExistingPst, Fault::kHostileValues},
    {Kind::kExistingPst, Fault::kDiskFull},          {Kind::kExistingPst, Fault::kKilled},
    {Kind::kIncremental, Fault::kHostileValues},     {Kind::kIncremental, Fault::kDiskFull},
    {Kind::kIncremental, Fault::kKilled},            {Kind::kLive, Fault::kHostileValues},
    {Kind::kLive, Fault::kDroppedAppend},            {Kind::kLive, Fault::kDroppedAppendOnACopy},
    {Kind::kLive, Fault::kServerStopped},            {Kind::kLive, Fault::kKilled},
    {Kind::kLive, Fault::kWrongPassword},            {Kind::kManyMailbox, Fault::kHostileValues},
    {Kind::kManyMailbox, Fault::kDroppedAppend},     {Kind::kManyMailbox, Fault::kWrongPassword},
    {Kind::kNewPst, Fault::kDiskFullMidCommit},      {Kind::kExistingPst, Fault::kDiskFullMidCommit},
    {Kind::kIncremental, Fault::kDiskFullMidCommit}, {Kind::kExistingPst, Fault::kKilledRerunInPlace},
    {Kind::kIncremental, Fault::kCopiesInTwoFolders}, {Kind::kIncremental, Fault::kSplitDiskFull},
    {Kind::kNewPst, Fault::kSourceReplaced},
    {Kind::kLive, Fault::kLateBody},                 {Kind::kManyMailbox, Fault::kLateBody},
    {Kind::kLive, Fault::kRefusedFolder},            {Kind::kManyMailbox, Fault::kRefusedFolder},
    {Kind::kLive, Fault::kLogonRefusedLater},        {Kind::kManyMailbox, Fault::kLogonRefusedLater},
    {Kind::kLive, Fault::kLogonRefusedMidJob},       {Kind::kManyMailbox, Fault::kLogonRefusedMidJob},
    {Kind::kLive, Fault::kLateCopyKept},
    {Kind::kLive, Fault::kSilentServer},             {Kind::kManyMailbox, Fault::kSilentServer},
    {Kind::kLive, Fault::kSilentAfterLogon},         {Kind::kManyMailbox, Fault::kSilentAfterLogon},
    {Kind::kLive, Fault::kCutBodyDeliveredLate},     {Kind::kManyMailbox, Fault::kCutBodyDeliveredLate},
    {Kind::kLive, Fault::kMailboxFull},
    {Kind::kLive, Fault::kBusyForAMoment},           {Kind::kManyMailbox, Fault::kBusyForAMoment},
    {Kind::kLive, Fault::kLogonTurnedAwayForNow},    {Kind::kManyMailbox, Fault::kLogonTurnedAwayForNow},
    {Kind::kLive, Fault::kConnectionLimit},          {Kind::kManyMailbox, Fault::kConnectionLimit},
    {Kind::kLive, Fault::kSlowUplink},               {Kind::kManyMailbox, Fault::kSlowUplink},
    {Kind::kLive, Fault::kSlowUplinkBuffered},       {Kind::kManyMailbox, Fault::kSlowUplinkBuffered},
    {Kind::kLive, Fault::kSlowerUplinkBuffered},     {Kind::kManyMailbox, Fault::kSlowerUplinkBuffered},
    {Kind::kLive, Fault::kSlowestUplinkBuffered},
    {Kind::kLive, Fault::kStopWhileSlowBodyOnItsWay}, {Kind::kManyMailbox, Fault::kStopWhileSlowBodyOnItsWay},
    {Kind::kLive, Fault::kLateAnswers},              {Kind::kManyMailbox, Fault::kLateAnswers},
    {Kind::kLive, Fault::kLateAnswersOneConnection},
    {Kind::kLive, Fault::kLateLogonAnswers},         {Kind::kManyMailbox, Fault::kLateLogonAnswers},
    {Kind::kLive, Fault::kStopWhileSending},         {Kind::kManyMailbox, Fault::kStopWhileSending},
    {Kind::kManyMailbox, Fault::kLogonLinkCut},
    {Kind::kLive, Fault::kStopWhileGreeting},        {Kind::kManyMailbox, Fault::kStopWhileGreeting},
    {Kind::kLive, Fault::kStopWhileIndexing},        {Kind::kManyMailbox, Fault::kStopWhileIndexing},
    {Kind::kLive, Fault::kLogonTurnedAwayForGood},   {Kind::kManyMailbox, Fault::kLogonTurnedAwayForGood},
    {Kind::kLive, Fault::kLateLogonAnswersAlways},   {Kind::kManyMailbox, Fault::kLateLogonAnswersAlways},
    {Kind::kLive, Fault::kLogonTurnedAwayMidJob},    {Kind::kManyMailbox, Fault::kLogonTurnedAwayMidJob},
    {Kind::kLive, Fault::kStopWhileTurnedAway},      {Kind::kManyMailbox, Fault::kStopWhileTurnedAway},
    {Kind::kLive, Fault::kStopWhileLogonsLate},      {Kind::kManyMailbox, Fault::kStopWhileLogonsLate},
    {Kind::kLive, Fault::kLookByMarkerRefusedForNow}, {Kind::kLive, Fault::kFolderLooksUnanswered},
    {Kind::kManyMailbox, Fault::kFolderLooksUnanswered},
    {Kind::kLive, Fault::kStopWhileLookUpLogonWaits},
    {Kind::kLive, Fault::kStopWhileLookUpLogonAnsweredLate},
    {Kind::kLive, Fault::kStopWhileLookUpLogonHeldForGood},
    {Kind::kLive, Fault::kStopWhileBodiesInHop},     {Kind::kManyMailbox, Fault::kStopWhileBodiesInHop},
};

// The cases whose target is found or sized by the test itself.
bool IsTargetCase(Fault fault) {
  return fault == Fault::kDiskFullMidCommit || fault == Fault::kKilledRerunInPlace ||
         fault == Fault::kCopiesInTwoFolders || fault == Fault::kSplitDiskFull || fault == Fault::kSourceReplaced;
}

QString CaseName(const Case& c) { return QStringLiteral("%1, %2").arg(KindName(c.kind), FaultName(c.fault)); }

// Whether the case is run: every case, or those whose name holds PELINOR_MATRIX_ONLY.
bool Chosen(const Case& c) {
  const QString only = qEnvironmentVariable("PELINOR_MATRIX_ONLY");
  return only.isEmpty() || CaseName(c).contains(only);
}

// The run's figures, printed at the end.
struct Tally {
  int cases = 0;
  int items = 0;
  int lost = 0;
  int doubled = 0;
  int misreported = 0;
};
Tally& Figures() {
  static Tally tally;
  return tally;
}

std::uint32_t Seed() {
  static const std::uint32_t seed = [] {
    bool ok = false;
    const std::uint32_t fixed = qEnvironmentVariable("PELINOR_MATRIX_SEED").toUInt(&ok);
    return ok ? fixed : std::random_device{}();
  }();
  return seed;
}

// The item's number, from the subject or file name it was given ("Matrix item 07 ...").
int ItemNumber(const QString& text) {
  static const QRegularExpression number(QStringLiteral("Matrix item (\\d+)"));
  const QRegularExpressionMatch match = number.match(text);
  return match.hasMatch() ? match.captured(1).toInt() : -1;
}

QString ItemSubject(int index, bool hostile) {
  QString subject = QStringLiteral("Matrix item %1").arg(index, 2, 10, QLatin1Char('0'));
  if (!hostile) return subject;
  switch (index % 4) {
    case 0: return subject + QStringLiteral(" ../../escaped");
    case 1: return subject + QStringLiteral(" x\r\nX-Injected: subject");
    case 2: return subject + QStringLiteral(" nul") + QChar(0) + QStringLiteral("after");
    default: return subject;
  }
}

// Message ids: plain ones, or hostile ones where every kind of trouble appears; the 300-character
// ids differ only past the 290th character, two others only in case.
QString ItemMessageId(int index, bool hostile) {
  if (!hostile) return QStringLiteral("<matrix-%1@example.org>").arg(index);
  switch (index % 6) {
    case 0: return QStringLiteral("<a%1@h>\r\nX-Injected: id\r\n\r\nforged body").arg(index);
    case 1: return QStringLiteral("<../../etc/passwd-%1@h>").arg(index);
    case 2: return QStringLiteral("<nul-%1").arg(index) + QChar(0) + QStringLiteral("@h>");
    case 3: return QStringLiteral("<") + QString(292, QLatin1Char('x')) + QStringLiteral("%1@h>").arg(index, 2, 10, QLatin1Char('0'));
    case 4: return QStringLiteral("<Ab%1@host>").arg(index / 6);
    default: return QStringLiteral("<aB%1@HOST>").arg(index / 6);
  }
}

// Writes the source: one folder of ItemCount() items, each with one attachment of its own; with
// copies, a second folder (Projects/Alpha) holds the same messages again, message ids and all; with
// secondFolder, the second half of the items is in a folder of that name beside the Inbox.
void WriteSource(const QString& path, bool hostile, bool withMessageIds = true, bool copies = false,
                 const QString& secondFolder = {}, int firstAttachmentBytes = 0) {
  pelinor::pst::PstWriter writer;
  QString error;
  ASSERT_TRUE(writer.Create(path, QStringLiteral("Matrix"), QString(), &error)) << error.toStdString();
  const std::uint32_t inbox = writer.GetOrCreateFolderPath({QStringLiteral("Inbox")}, {QStringLiteral("IPF.Note")}, &error);
  ASSERT_NE(inbox, 0u) << error.toStdString();
  std::uint32_t second = inbox;
  if (!secondFolder.isEmpty()) {
    second = writer.GetOrCreateFolderPath({secondFolder}, {QStringLiteral("IPF.Note")}, &error);
    ASSERT_NE(second, 0u) << error.toStdString();
  }
  std::vector<std::uint32_t> folders{inbox};
  if (copies)
    folders.push_back(writer.GetOrCreateFolderPath({QStringLiteral("Projects"), QStringLiteral("Alpha")},
                                                   {QStringLiteral("IPF.Note"), QStringLiteral("IPF.Note")}, &error));
  ASSERT_NE(folders.back(), 0u) << error.toStdString();
  sample::Options options;
  options.attachmentBytes = 3000;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    for (int i = 0; i < ItemCount(); ++i) {
      const std::uint32_t folder = f == 0 && i >= ItemCount() / 2 ? second : folders[f];
      sample::Options itemOptions = options;
      if (i == 0 && firstAttachmentBytes > 0) itemOptions.attachmentBytes = firstAttachmentBytes;
      pelinor::pst::PstMessage message = sample::MakeMessage(0, i, itemOptions);
      message.properties.Set(prop::kSubject, pelinor::pst::PropertyValue::String(ItemSubject(i, hostile)));
      if (withMessageIds)
        message.properties.Set(kInternetMessageId, pelinor::pst::PropertyValue::String(ItemMessageId(i, hostile)));
      message.properties.Set(prop::kMessageFlags,
                             pelinor::pst::PropertyValue::Int32(static_cast<std::int32_t>(pelinor::pst::kMessageFlagHasAttach)));
      ASSERT_TRUE(writer.AppendMessage(folder, message, &error)) << error.toStdString();
    }
  }
  ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
}

QByteArray FileHash(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result();
}

using pelinor::test::FilesBelow;

// What a job said at its end.
struct Outcome {
  QString text;
  int failed = 0;     // the failed column's sum
  int processed = 0;  // the processed column's sum
  int counted = 0;    // the item count column's sum
  QStringList statuses;  // each row's status
  QList<int> rowItems;   // each row's item count
  QString progress;      // the "Process N of M Item" label at the end
  QStringList reported;  // where the report was saved: its heading lines and every row's status
};

// What the page shows at the job's end; with a report path, the report it saves there as well.
Outcome Read(CJobStatusPage* status, const QString& report = {}) {
  Outcome outcome;
  outcome.text = status->OutcomeShown();
  GridControl* grid = status->StatusGrid();
  for (int r = 0; r < grid->GetRowCount(); ++r) {
    outcome.processed += grid->GetCellText(r, kColProcessed).toInt();
    outcome.failed += grid->GetCellText(r, kColFailed).toInt();
    outcome.counted += grid->GetCellText(r, kColItemCount).toInt();
    outcome.rowItems << grid->GetCellText(r, kColItemCount).toInt();
    outcome.statuses << grid->GetCellText(r, grid->GetColumnCount() - 1);
  }
  if (status->ProgressLabel()) outcome.progress = status->ProgressLabel()->text();
  if (!report.isEmpty()) {
    TestUiHooks().QueueSaveFile(report);
    TestUiHooks().QueueMessageBoxAnswer(IDNO);  // not opened
    status->OnSaveReport();
    QFile file(report + QStringLiteral(".html"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const pelinor::test::ReportPage page = pelinor::test::ReadReportPage(file.readAll());
    EXPECT_TRUE(page.wellFormed) << page.error.toStdString();
    outcome.reported = page.h3;
    for (const QStringList& row : page.rows) outcome.reported << row.value(row.size() - 1);
  }
  return outcome;
}

// How many items the outcome names as not written: none for a success, the sum of its "N of M
// items could not be ...", else (the job failed whole) every item.
int NamedLost(const Outcome& outcome) {
  if (outcome.text == kSuccess) return 0;
  static const QRegularExpression items(QStringLiteral("(\\d+) of \\d+ items could not be"));
  int named = 0;
  bool any = false;
  for (auto it = items.globalMatch(outcome.text); it.hasNext(); any = true) named += it.next().captured(1).toInt();
  return any ? named : ItemCount();
}

// Counts one case: found holds each item number as often as the target holds it, which should be
// copies times (the target got the items that often).
void Tell(const std::multiset<int>& found, const Outcome& outcome, bool checkGrid = true, size_t copies = 1) {
  Tally& tally = Figures();
  int lost = 0, doubled = 0;
  for (int i = 0; i < ItemCount(); ++i) {
    const size_t n = found.count(i);
    if (n < copies) lost += int(copies - n);
    if (n > copies) doubled += int(n - copies);
  }
  const int named = NamedLost(outcome);
  const bool misreported = named != lost || (checkGrid && outcome.text != kSuccess && named != ItemCount() && outcome.failed != lost);
  tally.items += ItemCount();
  tally.lost += std::max(0, lost - named);  // missing and not named
  tally.doubled += doubled;
  tally.misreported += misreported ? 1 : 0;
  EXPECT_EQ(doubled, 0);
  EXPECT_EQ(named, lost) << outcome.text.toStdString();
  if (checkGrid && outcome.text != kSuccess && named != ItemCount()) EXPECT_EQ(outcome.failed, lost) << outcome.text.toStdString();
}

// The items a PST holds, by number (all folders).
std::multiset<int> PstItems(const QString& path) {
  mapi::PstStore::CloseAll();
  std::multiset<int> found;
  if (!QFileInfo::exists(path)) return found;
  QString error;
  for (const auto& [folder, subjects] : pelinor::pst::readback::MessageSubjects(path, &error))
    for (const QString& subject : subjects)
      if (ItemNumber(subject) >= 0) found.insert(ItemNumber(subject));
  return found;
}

// The saved items or attachments below folder, by number; a hidden (unfinished) file is not one,
// nor is a file in a hidden folder (a killed save's temporary folder of a message's attachments).
// An attachment is known by its bytes; every file under a final name must be whole.
std::multiset<int> SavedItems(const QString& folder, bool attachments) {
  std::multiset<int> found;
  std::map<QByteArray, int> byData;
  sample::Options options;
  options.attachmentBytes = 3000;
  for (int i = 0; i < ItemCount(); ++i) byData[sample::AttachmentData(0, i, 0, options.attachmentBytes)] = i;
  for (const QString& file : FilesBelow(folder)) {
    const QString name = QFileInfo(file).fileName();
    const QStringList levels = file.split(QLatin1Char('/'));
    if (std::any_of(levels.begin(), levels.end(), [](const QString& level) { return level.startsWith(QLatin1Char('.')); }))
      continue;
    EXPECT_FALSE(file.contains(QLatin1Char('\r')) || file.contains(QLatin1Char('\n')) || file.contains(QChar(0)))
        << file.toStdString();
    QFile data(folder + QLatin1Char('/') + file);
    EXPECT_TRUE(data.open(QIODevice::ReadOnly)) << file.toStdString();
    const QByteArray bytes = data.readAll();
    if (attachments) {
      const auto it = byData.find(bytes);
      EXPECT_NE(it, byData.end()) << "partial or foreign file " << file.toStdString();
      if (it != byData.end()) found.insert(it->second);
      continue;
    }
    const int number = ItemNumber(name);
    EXPECT_GE(number, 0) << file.toStdString();
    // A whole EML ends its last MIME part; no header line was injected by a recovered value.
    EXPECT_TRUE(bytes.trimmed().endsWith("--")) << "partial file " << file.toStdString();
    EXPECT_FALSE(bytes.contains("\nX-Injected")) << file.toStdString();
    if (number >= 0) found.insert(number);
  }
  return found;
}

using pelinor::test::TestCredentials;

// Prints the run's figures once, after every test.
class SummaryLine : public ::testing::Environment {
 public:
  void TearDown() override {
    const Tally& t = Figures();
    std::printf("Fault matrix (seed %u): %d cases run, %d items checked, %d lost, %d doubled, %d misreported\n", Seed(),
                t.cases, t.items, t.lost, t.doubled, t.misreported);
  }
};
const auto* const kSummaryLine = ::testing::AddGlobalTestEnvironment(new SummaryLine);

class FaultMatrix : public ::testing::Test {
 protected:

  void SetUp() override {
    CPSTEngineLibrary::SetEmbeddedMessageSaver(&m_saver);
    SetIncrementalExportOn(true);
    TestUiHooks().Reset();
  }
  void TearDown() override {
    CPSTEngineLibrary::SetEmbeddedMessageSaver(nullptr);
    CDlgPSTExportInExOffice::SetMailLibrary(nullptr);
    mapi::SetCredentialSource(nullptr);
    mapi::PstStore::CloseAll();
  }

  // Makes source the only file of the main tree (the last case's source closed).
  void OpenSource(const QString& source) {
    if (!m_source.isEmpty()) m_frame.engine->ClosePSTFile(m_source);
    m_source = source;
    m_frame.tree->Control().DeleteItem(TVI_ROOT);
    const HTREEITEM root = m_frame.AddPst(source);
    ASSERT_TRUE(root);
    m_frame.tree->Control().SelectItem(root);
  }

  // The save-items (as EML unless saveType says otherwise) or save-attachments wizard into folder.
  Outcome Save(bool attachments, const QString& folder, const std::function<void()>& started = {}, int saveType = 2) {
    std::unique_ptr<CSaveWizardSheet> sheet;
    if (attachments)
      sheet = std::make_unique<CSaveAttachSheet>(m_frame.engine.get(), m_frame.tree, m_frame.mail.get());
    else
      sheet = std::make_unique<CSaveSheet>(m_frame.engine.get(), m_frame.tree, m_frame.mail.get());
    sheet->m_pTargetPage->m_nDefaultSaveType = saveType;
    sheet->show();
    PumpPendingMessages();
    sheet->OnWizardNext();
    TestUiHooks().QueueFolder(folder + QStringLiteral("/"));
    sheet->m_pTargetPage->OnBrowse();
    sheet->OnWizardNext();
    sheet->OnWizardNext();
    EXPECT_EQ(sheet->ActivePage(), 3);
    if (started) started();
    EXPECT_TRUE(PumpUntil([&] { return sheet->m_pStatusPage->m_bJobFinished; }, 120000));
    return Read(sheet->m_pStatusPage);
  }

  // The export wizard into new PSTs in folder (incremental or not), or into the existing PST.
  // splitSize: parts of that many bytes (the wizard takes no less than 100 MB; the test sets its
  // own size once the page has taken the setting).
  Outcome Export(Kind kind, const QString& target, const std::function<void()>& started = {}, qint64 splitSize = 0) {
    CExportSheet sheet(m_frame.engine.get(), m_frame.tree, m_frame.mail.get(), &m_emailMapping);
    PumpPendingMessages();
    TreeControl& tree = sheet.FolderPage()->Tree()->Control();
    for (HTREEITEM root = tree.GetChildItem(TVI_ROOT); root; root = tree.GetNextSiblingItem(root)) tree.SetCheck(root, true);
    sheet.OnNext();
    EXPECT_EQ(sheet.ActivePage(), CExportSheet::kTargetPage);
    if (kind == Kind::kExistingPst) {
      sheet.TargetPage()->ExistingRadio()->click();
      TestUiHooks().QueueOpenFiles({target});
      sheet.TargetPage()->BrowsePstButton()->click();
    } else {
      TestUiHooks().QueueFolder(target);
      sheet.TargetPage()->BrowseFolderButton()->click();
      if (sheet.TargetPage()->IncrementalBox()->isChecked() != (kind == Kind::kIncremental))
        sheet.TargetPage()->IncrementalBox()->click();
    }
    if (splitSize > 0) {
      sheet.TargetPage()->SplitBox()->click();
      sheet.TargetPage()->SplitEdit()->setText(QStringLiteral("100"));
    }
    sheet.OnNext();
    EXPECT_EQ(sheet.ActivePage(), CExportSheet::kFilterPage);
    if (splitSize > 0) sheet.TargetPage()->m_nSplitSize = splitSize;
    sheet.OnNext();
    EXPECT_EQ(sheet.ActivePage(), CExportSheet::kStatusPage);
    if (started) started();
    EXPECT_TRUE(PumpUntil([&] { return sheet.StatusPage()->m_bJobFinished; }, 120000));
    return Read(sheet.StatusPage());
  }

  // The wizard through the profile "Ann", with the duplicate check or without it.
  Outcome LiveExport(const std::function<void()>& started = {}, bool skipDuplicates = true) {
    CDlgPSTExportInExOffice::SetMailLibrary(m_frame.mail.get());
    mapi::RegisterMapiClasses();
    CExportInLiveExchangeSheet sheet(QStringLiteral("Export Item"), m_frame.engine.get(), m_frame.tree);
    sheet.LimitSourceToSelectedPST();
    sheet.SetTargetKind(1);
    sheet.OnInitDialog();
    PumpPendingMessages();
    sheet.OnNext();
    CExportInLiveExchangeTargetPage* target = sheet.TargetPage();
    target->ProfileList()->setCurrentText(QStringLiteral("Ann"));
    sheet.OnNext();
    EXPECT_TRUE(PumpUntil([&] { return target->IsLogonIdle(); }));
    Outcome outcome;
    if (sheet.ActivePage() != CExportInLiveExchangeSheet::kFilterPage) {
      // The logon was refused: no job ran and the user was told why.
      outcome.text = TestUiHooks().MessageTexts().join(QLatin1Char('|'));
      return outcome;
    }
    sheet.FilterPage()->ExportAllBox()->setChecked(!skipDuplicates);
    if (m_beforeJob) m_beforeJob();
    sheet.OnNext();
    m_running = sheet.StatusPage();
    if (started) started();
    if (m_stop) m_stop(sheet);
    EXPECT_TRUE(PumpUntil([&] { return sheet.StatusPage()->m_bJobFinished; }, 120000));
    if (m_stop) m_stopped = m_stoppedAt.elapsed();
    return Read(sheet.StatusPage(), m_report);
  }

  // The many-mailbox wizard through the profile "Ann", the source mapped to her mailbox, with the
  // duplicate check.
  Outcome ManyMailboxExport(const std::function<void()>& started = {}) {
    CDlgPSTExportInExOffice::SetMailLibrary(m_frame.mail.get());
    mapi::RegisterMapiClasses();
    CExportMultipleMailboxInLiveSheet sheet(QStringLiteral("caption"), m_frame.engine.get(), m_frame.tree, nullptr);
    pelinor::test::ShowWithEverySourceChecked(sheet);
    EXPECT_TRUE(pelinor::test::GoOnThroughProfile(sheet, QStringLiteral("Ann")));
    Outcome outcome;
    if (sheet.ActivePage() != CExportMultipleMailboxInLiveSheet::kMappingPage) {
      outcome.text = TestUiHooks().MessageTexts().join(QLatin1Char('|'));
      return outcome;
    }
    CExportMultipleMailboxInLiveMappingPage* mapping = sheet.MappingPage();
    EXPECT_TRUE(mapping->m_pCurrentGroup && mapping->m_pCurrentGroup->m_pMailboxes &&
                !mapping->m_pCurrentGroup->m_pMailboxes->isEmpty());
    if (HasFailure()) return outcome;
    mapping->AutoMatchRow(mapping->m_pCurrentGroup->m_pMailboxes->first()->m_strDisplayName, 0, false);
    sheet.OnNext();
    EXPECT_EQ(sheet.ActivePage(), CExportMultipleMailboxInLiveSheet::kFilterPage);
    sheet.FilterPage()->ExportAllBox()->setChecked(false);
    if (m_beforeJob) m_beforeJob();
    sheet.OnNext();
    m_running = sheet.StatusPage();
    if (started) started();
    if (m_stop) m_stop(sheet);
    EXPECT_TRUE(PumpUntil([&] { return sheet.StatusPage()->m_bJobFinished; }, 120000));
    if (m_stop) m_stopped = m_stoppedAt.elapsed();
    return Read(sheet.StatusPage(), m_report);
  }

  // Runs the job of kind from the source into target (a folder, or the existing PST; none for the
  // live exports, which go to the profile "Ann").
  Outcome RunJob(Kind kind, const QString& target, const std::function<void()>& started = {}) {
    switch (kind) {
      case Kind::kSaveItems: return Save(false, target, started);
      case Kind::kSaveItemsAsMsg: return Save(false, target, started, 0);  // MSG Unicode
      case Kind::kSaveAttachments: return Save(true, target, started);
      case Kind::kLive: return LiveExport(started);
      case Kind::kManyMailbox: return ManyMailboxExport(started);
      default: return Export(kind, target, started);
    }
  }

  // What the target holds: the files saved, or the PST's items.
  static std::multiset<int> TargetItems(Kind kind, const QString& target) {
    switch (kind) {
      case Kind::kSaveItems: return SavedItems(target, false);
      case Kind::kSaveAttachments: return SavedItems(target, true);
      case Kind::kExistingPst: return PstItems(target);
      default: {
        // The target and, split by size, its parts.
        std::multiset<int> found;
        for (const QString& part : QDir(target).entryList({QStringLiteral("source*.pst")}, QDir::Files))
          found.merge(PstItems(target + QLatin1Char('/') + part));
        return found;
      }
    }
  }

  // The room the files below folder take on the disk (the blocks they hold, not their sizes: a
  // file may hold less than its size).
  static qint64 RoomTaken(const QString& folder) {
    qint64 bytes = 0;
    for (const QString& file : FilesBelow(folder)) {
      struct stat st {};
      if (::stat(QFile::encodeName(folder + QLatin1Char('/') + file).constData(), &st) == 0) bytes += qint64(st.st_blocks) * 512;
    }
    return bytes;
  }

  // A case whose target the test finds or sizes: a disk that fills while the job writes or
  // commits (sized as a part, drawn from the seed, of what a good run wrote), a kill and a rerun
  // into the same PST, copies of one message in two folders, a split export on a disk that
  // fills, a source file replaced at its path. Every source item is in the target once (twice for the copies) or named lost; the
  // job's processed count is what libpff counts in the target; a rerun adds what is missing and
  // nothing twice.
  void RunTargetCase(const Case& c) {
    // A disk that fills while the job commits needs a job that commits more than once.
    struct CountBack {
      ~CountBack() { ItemCount() = kItems; }
    } countBack;
    ItemCount() = c.fault == Fault::kDiskFullMidCommit ? kManyItems : kItems;
    const QString source = m_work->filePath(QStringLiteral("source.pst"));
    const bool copiesCase = c.fault == Fault::kCopiesInTwoFolders;
    if (c.fault == Fault::kSourceReplaced) {
      // A file of a third of the items is opened, leaves the tree without being closed, and a
      // file of all of them is written at its path and added again: the job reads the new one.
      ItemCount() = kItems / 3;
      ASSERT_NO_FATAL_FAILURE(WriteSource(source, false));
      ASSERT_NO_FATAL_FAILURE(OpenSource(source));
      m_frame.tree->Control().DeleteItem(TVI_ROOT);
      ASSERT_TRUE(QFile::remove(source));
      ItemCount() = kItems;
    }
    ASSERT_NO_FATAL_FAILURE(WriteSource(source, false, true, copiesCase));
    const QByteArray sourceHash = FileHash(source);
    if (c.fault == Fault::kSourceReplaced) {
      const HTREEITEM root = m_frame.AddPst(source);
      ASSERT_TRUE(root);
      m_frame.tree->Control().SelectItem(root);
    } else {
      ASSERT_NO_FATAL_FAILURE(OpenSource(source));
    }
    const size_t copies = copiesCase ? 2 : 1;
    const bool existing = c.kind == Kind::kExistingPst;
    const bool split = c.fault == Fault::kSplitDiskFull;
    const auto newTarget = [&](const QString& folder) {
      QDir().mkpath(folder);
      const QString target = existing ? folder + QStringLiteral("/existing.pst") : folder;
      if (existing) MakeExistingPst(target);
      return target;
    };

    qint64 splitSize = 0;
    std::unique_ptr<pelinor::test::SmallFileSystem> disk;
    QString folder = m_work->filePath(QStringLiteral("target"));
    if (c.fault == Fault::kDiskFullMidCommit || split) {
      std::mt19937 random(Seed() + static_cast<std::uint32_t>(int(c.kind) * 31 + int(c.fault)));
      const auto measure = [&](const QString& name, qint64 parts) {
        const QString measured = m_work->filePath(name);
        const QString target = newTarget(measured);
        const qint64 before = RoomTaken(measured);
        const Outcome good = Export(c.kind, target, {}, parts);
        EXPECT_EQ(good.text, kSuccess);
        mapi::PstStore::CloseAll();
        return std::make_pair(before, RoomTaken(measured));
      };
      // A part is at least one allocation region (an empty PST file takes that much).
      constexpr qint64 kOneRegionPst = 0x4400 + 253952;
      if (split) splitSize = std::max<qint64>(measure(QStringLiteral("whole"), 0).second / 3, kOneRegionPst);
      const auto [before, after] = measure(QStringLiteral("measured"), splitSize);
      const double share = std::uniform_real_distribution<double>(0.35, 0.95)(random);
      const qint64 room = before + static_cast<qint64>(share * double(after - before));
      std::printf("  %s: room %lld of %lld bytes\n", qPrintable(CaseName(c)), static_cast<long long>(room),
                  static_cast<long long>(after));
      disk = SmallDisk(c, room);
      if (!disk) return;
      folder = disk->Path();
    }
    const QString target = newTarget(folder);

    if (c.fault == Fault::kKilledRerunInPlace) {
      ASSERT_NO_FATAL_FAILURE(KillChildMidJob(c, source, target));
      const std::multiset<int> left = TargetItems(c.kind, target);
      for (int i = 0; i < ItemCount(); ++i) EXPECT_LE(left.count(i), copies) << "item " << i << " after the kill";
    }
    const Outcome outcome = Export(c.kind, target, {}, splitSize);
    if (c.fault == Fault::kKilledRerunInPlace || copiesCase || c.fault == Fault::kSourceReplaced)
      EXPECT_EQ(outcome.text, kSuccess);
    if (disk) ASSERT_TRUE(disk->Grow(64 << 20));
    const std::multiset<int> found = TargetItems(c.kind, target);
    Tell(found, outcome, true, copies);
    // What the job counts written is what an independent reader finds (a rerun after a kill
    // passes over what the killed run wrote).
    if (c.fault != Fault::kKilledRerunInPlace) EXPECT_EQ(size_t(outcome.processed), found.size()) << outcome.text.toStdString();
    if (existing) EXPECT_TRUE(KeepsItsOwnItem(target));

    if (c.kind != Kind::kNewPst) {
      // A rerun into the same target adds what is missing and nothing twice.
      const Outcome again = Export(c.kind, target, {}, splitSize);
      EXPECT_EQ(again.text, kSuccess);
      const std::multiset<int> now = TargetItems(c.kind, target);
      Tell(now, again, true, copies);
      EXPECT_EQ(size_t(again.processed), now.size() - found.size()) << again.text.toStdString();
    }
    EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
  }

  // An existing PST holding one item of its own, which must stay.
  static void MakeExistingPst(const QString& path) {
    pelinor::pst::PstWriter writer;
    QString error;
    ASSERT_TRUE(writer.Create(path, QStringLiteral("Existing"), QString(), &error)) << error.toStdString();
    const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Kept")}, {QStringLiteral("IPF.Note")}, &error);
    pelinor::pst::PstMessage message = sample::MakeMessage(1, 0, {});
    message.properties.Set(prop::kSubject, pelinor::pst::PropertyValue::String(QStringLiteral("Kept item")));
    ASSERT_TRUE(writer.AppendMessage(folder, message, &error)) << error.toStdString();
    ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
  }

  static bool KeepsItsOwnItem(const QString& path) {
    mapi::PstStore::CloseAll();
    QString error;
    for (const auto& [folder, subjects] : pelinor::pst::readback::MessageSubjects(path, &error))
      if (std::find(subjects.begin(), subjects.end(), QStringLiteral("Kept item")) != subjects.end()) return true;
    return false;
  }

  // A tmpfs of room bytes for the case; none (the case left out) where none can be mounted:
  // without a file system of its own a limit on each file's size would not fill the target as a
  // full disk does.
  static std::unique_ptr<pelinor::test::SmallFileSystem> SmallDisk(const Case& c, qint64 room) {
    auto disk = std::make_unique<pelinor::test::SmallFileSystem>(room);
    if (disk->IsMounted()) return disk;
    std::printf("  %s: left out, no tmpfs can be mounted here\n", qPrintable(CaseName(c)));
    --Figures().cases;
    return nullptr;
  }

  // A file job's case. Returns after the checks.
  void RunFileCase(const Case& c) {
    const bool hostile = c.fault == Fault::kHostileValues;
    const QString source = m_work->filePath(QStringLiteral("source.pst"));
    ASSERT_NO_FATAL_FAILURE(WriteSource(source, hostile));
    const QByteArray sourceHash = FileHash(source);
    ASSERT_NO_FATAL_FAILURE(OpenSource(source));

    std::unique_ptr<pelinor::test::SmallFileSystem> disk;
    QString folder = m_work->filePath(QStringLiteral("target"));
    if (c.fault == Fault::kDiskFull) {
      // Room for a part of the items (the existing PST's disk is filled up below).
      const qint64 room = c.kind == Kind::kSaveAttachments ? 40 * 1024 : c.kind == Kind::kExistingPst ? 4 << 20 : 120 * 1024;
      disk = SmallDisk(c, room);
      if (!disk) return;
      folder = disk->Path();
    }
    QDir().mkpath(folder);
    const QString target = c.kind == Kind::kExistingPst ? folder + QStringLiteral("/existing.pst") : folder;
    if (c.kind == Kind::kExistingPst) {
      ASSERT_NO_FATAL_FAILURE(MakeExistingPst(target));
      if (disk) {
        // A file beside the PST takes all but a few KiB of the room left.
        QFile filler(folder + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        ASSERT_TRUE(filler.resize(std::max<qint64>(0, filler.size() - 8 * 1024)));
      }
    }

    if (c.fault == Fault::kKilled) {
      ASSERT_NO_FATAL_FAILURE(KillChildMidJob(c, source, target));
      // What the killed job left under final names is whole and holds nothing twice.
      const std::multiset<int> left = TargetItems(c.kind, target);
      for (int i = 0; i < ItemCount(); ++i) EXPECT_LE(left.count(i), 1u) << "item " << i << " after the kill";
      if (c.kind == Kind::kExistingPst) EXPECT_TRUE(KeepsItsOwnItem(target));
    }

    Outcome outcome;
    QString checked = target;
    if (c.fault == Fault::kKilled && c.kind != Kind::kIncremental) {
      // A job that is not incremental runs again into a fresh target; the killed one's target
      // was checked above.
      checked = m_work->filePath(QStringLiteral("again"));
      QDir().mkpath(checked);
      if (c.kind == Kind::kExistingPst) {
        checked += QStringLiteral("/existing.pst");
        ASSERT_NO_FATAL_FAILURE(MakeExistingPst(checked));
      }
      outcome = RunJob(c.kind, checked);
    } else {
      outcome = RunJob(c.kind, target);
    }
    if (c.fault == Fault::kDiskFull) EXPECT_NE(outcome.text, kSuccess);
    if (c.fault != Fault::kDiskFull) EXPECT_EQ(outcome.text, kSuccess);
    if (disk) ASSERT_TRUE(disk->Grow(64 << 20));
    Tell(TargetItems(c.kind, checked), outcome);
    if (c.kind == Kind::kExistingPst) EXPECT_TRUE(KeepsItsOwnItem(checked));

    if (c.kind == Kind::kIncremental) {
      // The second run adds exactly what the first could not write.
      const Outcome again = RunJob(c.kind, target);
      EXPECT_EQ(again.text, kSuccess);
      Tell(TargetItems(c.kind, target), again);
    }
    EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
  }

  // Runs the case's job in a child process and kills it at a random moment once it has begun.
  // A live export's child reaches the mailbox at imapUrl.
  void KillChildMidJob(const Case& c, const QString& source, const QString& target, const QString& imapUrl = {}) {
    std::mt19937 random(Seed() + static_cast<std::uint32_t>(int(c.kind) * 31 + int(c.fault)));
    RunChild(c, source, target, imapUrl, std::uniform_int_distribution<int>(0, 400)(random));
  }

  // Runs the case's job in a child process, killed delayMs after it has begun (run to its end when
  // delayMs is negative).
  void RunChild(const Case& c, const QString& source, const QString& target, const QString& imapUrl, int delayMs) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildCase), QString::number(int(c.kind)));
    env.insert(QString::fromLatin1(kChildDir), source + QLatin1Char('\n') + target + QLatin1Char('\n') + imapUrl);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=FaultMatrix.DISABLED_ChildJob")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray said;
    while (!said.contains("job started") && child.state() == QProcess::Running) {
      child.waitForReadyRead(200);
      said += child.readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("job started")) << said.toStdString();
    if (delayMs < 0) {
      EXPECT_TRUE(child.waitForFinished(120000));
      said += child.readAllStandardOutput();
      EXPECT_TRUE(said.contains("job ended")) << said.toStdString();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    said += child.readAllStandardOutput();
    const bool ranToTheEnd = said.contains("job ended");
    child.kill();  // SIGKILL
    child.waitForFinished(10000);
    std::printf("  killed %d ms after the job started%s\n", delayMs, ranToTheEnd ? " (it had ended)" : "");
  }

  BrowseTestFrame m_frame;
  // Run once the live wizards have logged on, just before the page that starts the job.
  std::function<void()> m_beforeJob;
  CJobStatusPage* m_running = nullptr;  // the live job's page while it runs
  // Stop and Yes on the running job's wizard; the time from Yes to the job's end.
  std::function<void(QDialog&)> m_stop;
  // Where the live wizards save the job's report before their outcome is read (none: not saved).
  QString m_report;
  QElapsedTimer m_stoppedAt;
  qint64 m_stopped = -1;
  CMailItemFileSaver m_saver{*m_frame.mail};
  CGlobalEmailMapping m_emailMapping;
  QString m_source;
  std::unique_ptr<QTemporaryDir> m_work = std::make_unique<QTemporaryDir>();
};

// The child's part of a killed case: the job of the named kind, to the end unless it is killed.
TEST_F(FaultMatrix, DISABLED_ChildJob) {
  const QStringList paths = qEnvironmentVariable(kChildDir).split(QLatin1Char('\n'));
  ASSERT_EQ(paths.size(), 3);
  const Kind kind = static_cast<Kind>(qEnvironmentVariable(kChildCase).toInt());
  if (!paths[2].isEmpty()) {
    // The parent's mailbox, through a profile and credentials of this process.
    auto credentials = std::make_shared<TestCredentials>();
    credentials->passwords[kAnn] = kAnnPassword;
    mapi::SetCredentialSource(credentials);
    mapi::RegisterMapiClasses();
    QString error;
    ASSERT_TRUE(mapi::ProfileRegistry::Update(
        [&](mapi::ProfileList& list) {
          list.profiles.push_back(pelinor::test::AccountProfile(QStringLiteral("Ann"), kAnn, paths[2]));
          return true;
        },
        &error))
        << qPrintable(error);
    CDlgPSTExportInExOffice::Register();
    CDlgPSTExportInExOffice::SetRetryDelays(20, 20);
  }
  ASSERT_NO_FATAL_FAILURE(OpenSource(paths[0]));
  RunJob(kind, paths[1], [] {
    std::printf("job started\n");
    std::fflush(stdout);
  });
  std::printf("job ended\n");
  std::fflush(stdout);
}

// The live exports (single-target and many-mailbox) into a Dovecot mailbox of the test's own,
// reached through a relay that can drop an APPEND's answer.
class LiveFaultMatrix : public FaultMatrix {
 protected:
  void SetUp() override {
    FaultMatrix::SetUp();
    PELINOR_REQUIRE(DovecotServer::Available(), "dovecot is not installed");
    DovecotServer::Options options;
    options.users = {{kAnn, kAnnPassword}};
    options.master = {QStringLiteral("admin@example.org"), QStringLiteral("admin-pw")};
    m_server = std::make_unique<DovecotServer>(options);
    QString error;
    ASSERT_TRUE(m_server->Start(&error)) << qPrintable(error);
    m_credentials = std::make_shared<TestCredentials>();
    m_credentials->passwords[kAnn] = kAnnPassword;
    mapi::SetCredentialSource(m_credentials);
    mapi::RegisterMapiClasses();
    mapi::MapiStandInControl::Instance().ClearFaults();
    QSettings(AppSettings().FileName(), QSettings::IniFormat).remove(QStringLiteral("LiveExportLogon"));
    QFile::remove(mapi::ProfileRegistry::FilePath());
    ASSERT_TRUE(mapi::ProfileRegistry::Update(
        [&](mapi::ProfileList& list) {
          list.profiles.push_back(pelinor::test::AccountProfile(QStringLiteral("Ann"), kAnn, QString()));
          return true;
        },
        &error))
        << qPrintable(error);
    ASSERT_NO_FATAL_FAILURE(RelayToServer());
    CDlgPSTExportInExOffice::Register();
    CDlgPSTExportInExOffice::SetRetryDelays(20, 20);
  }

  // A new relay in front of the server (which takes a new port when it starts again), and the
  // profile "Ann" pointed at it, as written afresh: its password, kept under the address, serves
  // the new port.
  void RelayToServer() {
    m_proxy = std::make_unique<pelinor::test::DroppingProxy>(pelinor::test::DroppingProxy::Options::Relay(m_server->Port()));
    ASSERT_TRUE(m_proxy->Start());
    QString error;
    ASSERT_TRUE(mapi::ProfileRegistry::Update(
        [&](mapi::ProfileList& list) {
          QJsonObject& props = list.profiles.front().services.front().props;
          props.insert(QStringLiteral("imap"), QStringLiteral("imap://127.0.0.1:%1").arg(m_proxy->Port()));
          props.remove(QString::fromLatin1(mapi::kLegacySecretFor));
          return true;
        },
        &error))
        << qPrintable(error);
  }

  // A new server in the place of the test's, its settings changed, and the relay in front of it.
  void RestartServer(const std::function<void(DovecotServer::Options&)>& change) {
    DovecotServer::Options options = m_server->Settings();
    change(options);
    m_server = std::make_unique<DovecotServer>(options);
    QString error;
    ASSERT_TRUE(m_server->Start(&error)) << qPrintable(error);
    ASSERT_NO_FATAL_FAILURE(RelayToServer());
  }

  // The profile's wait for the server's answers, in seconds (0: the program's own).
  void SetProfileTimeout(int seconds) {
    QString error;
    ASSERT_TRUE(mapi::ProfileRegistry::Update(
        [&](mapi::ProfileList& list) {
          QJsonObject& props = list.profiles.front().services.front().props;
          if (seconds > 0)
            props.insert(QStringLiteral("timeoutSeconds"), seconds);
          else
            props.remove(QStringLiteral("timeoutSeconds"));
          return true;
        },
        &error))
        << qPrintable(error);
  }

  // The mailbox's items by number, and whether a header was injected into any of them.
  std::multiset<int> MailboxItems() {
    QProcess python;
    python.start(pelinor::test::Python(), {QStringLiteral(PELINOR_TEST_SOURCE_DIR "/../exchange/mail_digest.py"),
                                             QStringLiteral("imap"), m_server->Host(), QString::number(m_server->Port()),
                                             kAnn, kAnnPassword});
    EXPECT_TRUE(python.waitForFinished(60000));
    std::multiset<int> found;
    for (const QJsonValue& entry : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
      const QJsonObject item = entry.toObject();
      const int number = ItemNumber(item.value(QStringLiteral("subject")).toString());
      if (number >= 0) found.insert(number);
      EXPECT_FALSE(item.value(QStringLiteral("body")).toString().startsWith(QStringLiteral("forged body")));
    }
    return found;
  }

  void RunLiveCase(const Case& c) {
    m_beforeJob = nullptr;
    m_report.clear();
    const auto exportOnce = [&](const std::function<void()>& started = {}, bool skipDuplicates = true) {
      return c.kind == Kind::kManyMailbox ? ManyMailboxExport(started) : LiveExport(started, skipDuplicates);
    };
    const QString source = m_work->filePath(QStringLiteral("source.pst"));
    // A folder the server refuses to make (the relay answers its CREATE).
    const QString refused = c.fault == Fault::kRefusedFolder ? QStringLiteral("Refused") : QString();
    const bool silent = c.fault == Fault::kSilentServer || c.fault == Fault::kSilentAfterLogon;
    // Folders enough that a look left unanswered meets more than one.
    const bool twoFolders = silent || c.fault == Fault::kFolderLooksUnanswered;
    // The client's wait for an answer where the server falls silent (the profile's setting).
    const int silentWait = 2 * pelinor::test::kWaitScale;
    // Over the slow uplink, one item takes many answer waits to go out whole.
    const bool slowUplink =
        c.fault == Fault::kSlowUplink || c.fault == Fault::kSlowUplinkBuffered || c.fault == Fault::kSlowerUplinkBuffered;
    const int largeItemBytes = slowUplink || c.fault == Fault::kStopWhileSlowBodyOnItsWay ? kLargeItemBytes
                               : c.fault == Fault::kSlowestUplinkBuffered                  ? kSlowestUplinkItemBytes
                                                                                           : 0;
    ASSERT_NO_FATAL_FAILURE(WriteSource(source, c.fault == Fault::kHostileValues, c.fault != Fault::kDroppedAppendOnACopy,
                                        false, twoFolders ? QStringLiteral("Later") : refused, largeItemBytes));
    const QByteArray sourceHash = FileHash(source);
    ASSERT_NO_FATAL_FAILURE(OpenSource(source));
    bool skipDuplicates = true;
    size_t copies = 1;
    std::function<void()> started;
    int connectionsBefore = 0;
    // The answer wait of the stop case: the job must end long before one of them.
    const int stopWait = 12 * pelinor::test::kWaitScale;
    int appendsAtStop = -1;
    int connectionsAtStop = -1;
    // The time the store rides out logons turned away mid-job, and when the links were cut.
    const int turnedAwayBudget = 8000 * pelinor::test::kWaitScale;
    QElapsedTimer cutAt;
    // The answer wait of the case whose looks go unanswered, and whether the label told one.
    const int lookWait = 2 * pelinor::test::kWaitScale;
    bool sawLookWait = false;
    // The answer wait of the cases whose look after Yes meets a logon answered late or never, the
    // wait of that logon, and the connections the relay had seen by Yes.
    const int lateLogonWait = 4 * pelinor::test::kWaitScale;
    const int stopLookLogonSeconds = mapi::ImapStore::StopLookLogonSeconds(lateLogonWait);
    int connectionsAtYes = -1;
    int bodiesHeldAtYes = -1;  // whole bodies in the hop at Yes
    // Stop and Yes on the job's wizard once ready holds; what the relay had seen then is kept, and
    // atAnswer runs while the question is open.
    int appendsAtYes = -1;
    // The job waits while the question is open, but an item a writer had begun before the click
    // may still reach the relay: what the relay has seen is taken once it has been quiet for a
    // moment, and the job's end is timed from the answer.
    const auto StopWhen = [&](std::function<bool()> ready, std::function<void()> atAnswer = {}) {
      return [&, ready, atAnswer](QDialog& sheet) {
        ASSERT_TRUE(PumpUntil(ready, 120000));
        const int appendsAtClick = m_proxy->Appends();
        AnswerStopQuestionYes yes([&] {
          int appends = -1;
          int links = -1;
          QElapsedTimer quiet;
          PumpUntil(
              [&] {
                if (appends != m_proxy->Appends() || links != m_proxy->Connections()) {
                  appends = m_proxy->Appends();
                  links = m_proxy->Connections();
                  quiet.start();
                }
                return quiet.elapsed() >= 500;
              },
              5000);
          appendsAtStop = m_proxy->Appends();
          connectionsAtStop = m_proxy->Connections();
          EXPECT_LE(appendsAtStop - appendsAtClick, CItemWriterPool::kDefaultWriters) << "while the question was open";
          if (atAnswer) atAnswer();
          appendsAtYes = m_proxy->Appends();
          m_stoppedAt.start();
        });
        pelinor::test::ScopedUiHooks scoped(&yes);
        sheet.reject();
      };
    };
    switch (c.fault) {
      case Fault::kDroppedAppend:
        // Attempts spaced so that they outlast the outage, as the program's own spacing does.
        CDlgPSTExportInExOffice::SetRetryDelays(250, 500);
        // Set before the job starts: the logon appends nothing, so the job's first APPEND meets it.
        m_beforeJob = [&] { m_proxy->DropNextAppendAnswer(std::chrono::milliseconds(1500)); };
        break;
      case Fault::kDroppedAppendOnACopy: {
        // A first copy of every item, then a second one without the duplicate check: the copy
        // whose answer is lost must not be taken for the first one.
        const Outcome first = exportOnce();
        EXPECT_EQ(first.text, kSuccess);
        CDlgPSTExportInExOffice::SetRetryDelays(250, 500);
        // Set before the job starts: the logon appends nothing, so the job's first APPEND meets it.
        m_beforeJob = [&] { m_proxy->DropNextAppendAnswer(std::chrono::milliseconds(1500)); };
        skipDuplicates = false;
        copies = 2;
        break;
      }
      case Fault::kServerStopped:
        // The server goes once the job has stored a few items: the proxy holds the job's later
        // APPENDs until the server is gone, so the job cannot end before it.
        m_beforeJob = [&] { m_proxy->HoldAppendsAfter(4); };
        started = [&] {
          EXPECT_TRUE(PumpUntil([&] { return m_proxy->AppendsHeld(); }, 120000));
          m_server->Stop();
          m_proxy->CutAll();  // the server's own processes may outlive it on open links
          m_proxy->ReleaseAppends();
        };
        break;
      case Fault::kWrongPassword: m_credentials->passwords[kAnn] = QStringLiteral("wrong"); break;
      case Fault::kLateBody:
        // The client's wait for an answer is made short here (the profile's setting), and the
        // end of one APPEND's body reaches the server only after the client has given up on it,
        // looked for the item, sent it again and looked for its copies.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(3));
        m_beforeJob = [&] { m_proxy->HoldNextAppendTail(10); };
        break;
      case Fault::kCutBodyDeliveredLate:
        // A box between client and server cuts the link of one APPEND once its body went out,
        // before any answer, and still delivers the body's held end seconds later (well within
        // the client's wait for an answer): the job has sent the item again meanwhile.
        m_beforeJob = [&] {
          m_proxy->CutNextAppendDeliveringItsTailAfter(10, std::chrono::milliseconds(pelinor::test::ScaledMs(2500)));
        };
        break;
      case Fault::kLogonRefusedLater:
        // The wizard logged on; then the password changes and the server cuts the connections,
        // so that each logon of the job is refused.
        m_beforeJob = [&] {
          ASSERT_TRUE(m_server->SetPassword(kAnn, QStringLiteral("changed-password")));
          ASSERT_TRUE(m_server->DropConnections(kAnn));
          connectionsBefore = m_proxy->Connections();
        };
        break;
      case Fault::kLateCopyKept: {
        // A late body as above, on a server that does not let the owner remove items from the
        // INBOX: the second copy stays, and the outcome must say so. The held bytes reach the
        // server once the folder's own check at the end of its row has looked for the item (the
        // third look-up of it), so the copy lands after the row closed and before the job ends.
        ASSERT_NO_FATAL_FAILURE(
            RestartServer([](DovecotServer::Options& options) { options.acl << QStringLiteral("INBOX owner lrswip"); }));
        // The APPEND's link is cut once its body went out (a body given up on while it may still
        // be on its way through a hop is never sent again; one whose link broke is).
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(3));
        m_beforeJob = [&] {
          m_proxy->CutNextAppendDeliveringItsTailAfter(10, std::chrono::milliseconds(120000));
          m_proxy->HoldNextAppendTail(10, 3);
        };
        break;
      }
      case Fault::kLogonRefusedMidJob:
        // The job has stored a few items when the password changes and the server cuts every
        // link: the writers that were sending items all want a new connection at once.
        m_beforeJob = [&] { m_proxy->HoldAppendsAfter(4); };
        started = [&] {
          EXPECT_TRUE(PumpUntil([&] { return m_proxy->AppendsHeld(); }, 120000));
          EXPECT_TRUE(m_server->SetPassword(kAnn, QStringLiteral("changed-password")));
          EXPECT_TRUE(m_server->DropConnections(kAnn));
          m_proxy->CutAll();
          connectionsBefore = m_proxy->Connections();
          m_proxy->ReleaseAppends();
        };
        break;
      case Fault::kKilled: {
        // The job dies mid-way in a process of its own; the run here must then add each item the
        // killed one did not store, and no other.
        ASSERT_NO_FATAL_FAILURE(
            KillChildMidJob(c, source, QString(), QStringLiteral("imap://127.0.0.1:%1").arg(m_proxy->Port())));
        const std::multiset<int> left = MailboxItems();
        for (int i = 0; i < ItemCount(); ++i) EXPECT_LE(left.count(i), 1u) << "item " << i << " after the kill";
        break;
      }
      case Fault::kMailboxFull:
        // The mailbox holds fewer items than the source: the server refuses the rest.
        ASSERT_NO_FATAL_FAILURE(RestartServer([](DovecotServer::Options& options) { options.quotaMessages = kItemsFitting; }));
        break;
      case Fault::kBusyForAMoment:
        // A locked mailbox and a passing trouble of the server: said in a NO of their own, they
        // are no refusal of the command, which the job sends again.
        m_beforeJob = [&] {
          m_proxy->TurnDownNext("CREATE", "[INUSE] Mailbox is locked, try again");
          m_proxy->TurnDownNext("APPEND", "[UNAVAILABLE] Temporary failure, try again");
        };
        break;
      case Fault::kLogonTurnedAwayForNow:
        // The job's first logons are answered with a response code that says "not now": no
        // refusal of the password, so they are tried again and every item is written.
        m_beforeJob = [&] {
          m_proxy->TurnDownNext("LOGIN", "[UNAVAILABLE] Temporary authentication failure");
          m_proxy->TurnDownNext("LOGIN", "[INUSE] Mailbox is in use");
          m_proxy->TurnDownNext("LOGIN", "[SERVERBUG] Internal error occurred");
        };
        break;
      case Fault::kLogonLinkCut:
        // A link that breaks off during a logon is a passing failure: the logon is made again.
        // The second is the mailbox's own first logon.
        m_beforeJob = [&] { m_proxy->CutNextLogons(2); };
        break;
      case Fault::kConnectionLimit:
        // The server lets the user hold fewer connections than the job's writers would open: a
        // logon past them is answered NO [LIMIT], and the job keeps to those it has.
        ASSERT_NO_FATAL_FAILURE(
            RestartServer([](DovecotServer::Options& options) { options.maxUserConnections = kConnectionsAllowed; }));
        // The job's APPENDs wait in the relay until a logon met the limit: the writers holding
        // them keep their connections while the others open more.
        m_beforeJob = [&] { m_proxy->HoldAppendsAfter(0); };
        started = [&] {
          EXPECT_TRUE(PumpUntil([&] { return m_server->LogText().contains(QStringLiteral("Maximum number of connections")); },
                                120000));
          m_proxy->ReleaseAppends();
        };
        break;
      case Fault::kLateLogonAnswersAlways:
        // The wizard logged on; then every logon of the job is answered after the client's
        // wait. The stores wait a short time in all for it (the program's is minutes).
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(2 * pelinor::test::kWaitScale));
        mapi::ImapStore::SetTurnedAwayBudget(6000 * pelinor::test::kWaitScale);
        m_beforeJob = [&] {
          m_proxy->CutAll();
          m_proxy->DelayLogonAnswers(1 << 20, std::chrono::milliseconds(3000 * pelinor::test::kWaitScale));
        };
        break;
      case Fault::kSlowUplink:
        // The job's link to the server carries kUplinkRate bytes a second; the answer wait is a
        // few seconds, far less than the large item takes to go out.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(2 * pelinor::test::kWaitScale));
        m_beforeJob = [&] { m_proxy->ThrottleUplink(kUplinkRate); };
        break;
      case Fault::kSlowUplinkBuffered:
        // As above, but a hop takes the whole body in at once: the client's send queue is empty
        // long before the server has the body, which takes far longer than the configured wait.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(2 * pelinor::test::kWaitScale));
        m_beforeJob = [&] { m_proxy->ThrottleUplink(kUplinkRate, true); };
        break;
      case Fault::kSlowerUplinkBuffered:
        // As above, on an uplink so slow that the large item is still on its way when even the
        // answer wait stretched for its size runs out; the server answers all else at once.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(2 * pelinor::test::kWaitScale));
        m_beforeJob = [&] { m_proxy->ThrottleUplink(kSlowerUplinkRate, true); };
        break;
      case Fault::kSlowestUplinkBuffered:
        // As above, on an uplink so slow that the large item is still on its way when even the
        // longest wait for its answer ran out; the hop passes it on after the client let it go.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(kSlowestUplinkWait));
        m_beforeJob = [&] { m_proxy->ThrottleUplink(kSlowestUplinkRate, true, true); };
        break;
      case Fault::kStopWhileSlowBodyOnItsWay: {
        // As above, the large item taking many seconds longer than its answer wait to go out;
        // the user stops the job and says Yes once that wait ran out, while the item is awaited.
        const int wait = 2 * pelinor::test::kWaitScale;
        const int answerWait = mapi::ImapConnection::AppendWaitSeconds(wait, kLargeItemBytes * 4 / 3);
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(wait));
        m_beforeJob = [&, answerWait] {
          m_proxy->ThrottleUplink(std::size_t(kLargeItemBytes) * 4 / 3 / std::size_t(answerWait + 16), true);
        };
        auto jobStart = std::make_shared<QElapsedTimer>();
        started = [jobStart] { jobStart->start(); };
        m_stop = StopWhen([jobStart, answerWait] { return jobStart->isValid() && jobStart->elapsed() > (answerWait + 3) * 1000; });
        break;
      }
      case Fault::kLateAnswers:
        // The server stores each item and answers after the client's wait ran out: the items it
        // holds are found by their marker and count as written, each stored once.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(2 * pelinor::test::kWaitScale));
        m_beforeJob = [&] { m_proxy->DelayAppendAnswers(std::chrono::milliseconds(3000 * pelinor::test::kWaitScale)); };
        break;
      case Fault::kLateAnswersOneConnection:
        // As above, on a server that lets the user hold one connection: each late answer's wait
        // runs out with no other command answered since the last one ran out (the next item's
        // logon meets the limit until the late link is let go). A server that answers all else
        // at once is no silent one: every item is written.
        // The logons that meet the limit while a late link is let go are ridden out; the time the
        // stores may spend on that is not what this case is about.
        ASSERT_NO_FATAL_FAILURE(RestartServer([](DovecotServer::Options& options) { options.maxUserConnections = 1; }));
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(2 * pelinor::test::kWaitScale));
        mapi::ImapStore::SetTurnedAwayBudget(3600000);
        m_beforeJob = [&] { m_proxy->DelayAppendAnswers(std::chrono::milliseconds(3000 * pelinor::test::kWaitScale)); };
        break;
      case Fault::kLateLogonAnswers:
        // The answers to the job's first two logons come after the client's wait: they are
        // tried again as a late command answer is, and every item is written.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(2 * pelinor::test::kWaitScale));
        m_beforeJob = [&] { m_proxy->DelayLogonAnswers(2, std::chrono::milliseconds(3000 * pelinor::test::kWaitScale)); };
        break;
      case Fault::kRefusedFolder:
        m_proxy->TurnDownNextNaming("CREATE", "Refused", "[NOPERM] Permission denied");
        break;
      case Fault::kSilentServer:
      case Fault::kSilentAfterLogon:
        // The wizard logged on; the server falls silent with the job's first APPEND, on every
        // link open then and every later one (after its logon, or from its first byte).
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(silentWait));
        m_beforeJob = [&] { m_proxy->SilenceFromNextAppend(c.fault == Fault::kSilentAfterLogon); };
        break;
      case Fault::kStopWhileSending:
        // The job's APPENDs past its first few wait in the relay (items begun, never answered)
        // when the user stops the job and says Yes.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(stopWait));
        m_report = m_work->filePath(QStringLiteral("report"));
        m_beforeJob = [&] { m_proxy->HoldAppendsAfter(4); };
        m_stop = StopWhen([&] { return m_proxy->AppendsHeld(); });
        break;
      case Fault::kStopWhileGreeting:
        // The wizard's links are cut and the server takes new ones without a greeting: the job's
        // first logon waits for one when the user stops the job and says Yes.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(stopWait));
        m_beforeJob = [&] {
          m_proxy->CutAll();
          m_proxy->SilenceFromNow();
        };
        m_stop = StopWhen([&] { return m_proxy->SilentConnections() > 0; });
        break;
      case Fault::kStopWhileIndexing: {
        // Every item is in the target already; the next job's duplicate check reads the target
        // folder, and the server's answer to that read never comes when the user stops the job
        // and says Yes.
        const Outcome first = exportOnce();
        EXPECT_EQ(first.text, kSuccess);
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(stopWait));
        m_beforeJob = [&] { m_proxy->HoldCommands("UID SEARCH ALL"); };
        m_stop = StopWhen([&] { return m_proxy->CommandsHeld() > 0; });
        break;
      }
      case Fault::kLogonTurnedAwayForGood:
        // The wizard logged on; then the server takes every logon of the job for one it cannot
        // serve now. The stores wait a short time in all for it (the program's is minutes).
        mapi::ImapStore::SetTurnedAwayBudget(3000);
        m_report = m_work->filePath(QStringLiteral("report"));
        m_beforeJob = [&] {
          m_proxy->CutAll();
          m_proxy->TurnDownEvery("LOGIN", "[UNAVAILABLE] Temporary authentication failure");
        };
        break;
      case Fault::kLogonTurnedAwayMidJob:
        // The job has items on their way when every link is cut and each later logon is turned
        // away for now: all the writers want a new connection at once. The stores wait a short
        // time for it (the program's is minutes).
        mapi::ImapStore::SetTurnedAwayBudget(turnedAwayBudget);
        m_report = m_work->filePath(QStringLiteral("report"));
        m_beforeJob = [&] { m_proxy->HoldAppendsAfter(4); };
        started = [&] {
          EXPECT_TRUE(PumpUntil([&] { return m_proxy->AppendsHeld(); }, 120000));
          m_proxy->TurnDownEvery("LOGIN", "[UNAVAILABLE] Temporary authentication failure");
          cutAt.start();
          m_proxy->CutAll();
          m_proxy->ReleaseAppends();
        };
        break;
      case Fault::kStopWhileTurnedAway:
        // As above, and the user stops the job and says Yes while a store rides out the logons
        // turned away.
        m_beforeJob = [&] { m_proxy->HoldAppendsAfter(4); };
        started = [&] {
          EXPECT_TRUE(PumpUntil([&] { return m_proxy->AppendsHeld(); }, 120000));
          m_proxy->TurnDownEvery("LOGIN", "[UNAVAILABLE] Temporary authentication failure");
          m_proxy->CutAll();
          m_proxy->ReleaseAppends();
        };
        m_stop = StopWhen([&] { return m_proxy->TurnedDown() >= CItemWriterPool::kDefaultWriters + 2; });
        break;
      case Fault::kStopWhileLogonsLate:
        // The answer to the job's first APPEND never comes (the server stores the item), every link
        // goes down, and each later logon is answered long after even the wait of the look-ups'
        // logon after a stop. The user stops while the writers wait on such logons.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(4 * mapi::ImapLastLook::kSeconds));
        m_beforeJob = [&] { m_proxy->DropNextAppendAnswer(std::chrono::milliseconds(0)); };
        started = [&] {
          EXPECT_TRUE(PumpUntil([&] { return m_proxy->Cuts() > 0; }, 120000));
          m_proxy->DelayLogonAnswers(1000, std::chrono::seconds(12 * mapi::ImapLastLook::kSeconds));
          m_proxy->CutAll();
        };
        m_stop = StopWhen([&] { return m_proxy->LogonAnswersLeftToDelay() < 1000; });
        break;
      case Fault::kStopWhileLookUpLogonWaits:
        // The answer to the job's first APPEND never comes (the server stores the item) and every
        // link goes down; the logons that follow, the look-up of that item's among them, are
        // answered long after the wait when the user stops the job, and those after Yes at once.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(stopWait));
        m_beforeJob = [&] {
          m_proxy->DelayLogonAnswersFromAnswerDrop(std::chrono::seconds(2 * stopWait));
          m_proxy->DropNextAppendAnswer(std::chrono::milliseconds(0));
        };
        m_stop = StopWhen([&] { return m_proxy->Cuts() > 0 && m_proxy->LogonAnswersLeftToDelay() < std::numeric_limits<int>::max(); },
                          [&] { m_proxy->DelayLogonAnswers(0, std::chrono::milliseconds(0)); });
        break;
      case Fault::kStopWhileLookUpLogonAnsweredLate:
      case Fault::kStopWhileLookUpLogonHeldForGood: {
        // As above, but every logon after Yes, the look's among them, is answered after a pause:
        // within the look's brief wait, or after the job's end.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(lateLogonWait));
        const auto heldAfterYes =
            c.fault == Fault::kStopWhileLookUpLogonAnsweredLate
                ? std::chrono::milliseconds(stopLookLogonSeconds * 500)
                : std::chrono::milliseconds((stopLookLogonSeconds + 3 * mapi::ImapLastLook::kSeconds) * 1000);
        m_beforeJob = [&] {
          m_proxy->DelayLogonAnswersFromAnswerDrop(std::chrono::seconds(2 * stopWait));
          m_proxy->DropNextAppendAnswer(std::chrono::milliseconds(0));
        };
        const auto stop =
            StopWhen([&] { return m_proxy->Cuts() > 0 && m_proxy->LogonAnswersLeftToDelay() < std::numeric_limits<int>::max(); },
                     [&, heldAfterYes] {
                       connectionsAtYes = m_proxy->Connections();
                       m_proxy->DelayLogonAnswers(std::numeric_limits<int>::max(), heldAfterYes);
                     });
        // The page tells what the job waits for after Yes.
        m_stop = [&, stop](QDialog& sheet) {
          stop(sheet);
          sawLookWait = PumpUntil(
              [&] {
                return m_running->m_bJobFinished ||
                       m_running->ProgressLabel()->text().contains(
                           QStringLiteral("waiting for the mail server's answer to a look into \""));
              },
              120000) &&
                        !m_running->m_bJobFinished;
        };
        break;
      }
      case Fault::kStopWhileBodiesInHop:
        // A hop takes each item's body in whole and passes it on only a moment after Yes; the logons
        // after Yes are answered after a pause shorter than that. The bodies were on their way at
        // Yes: the server stores each and answers it within the job's brief wait after a stop.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(stopWait));
        m_beforeJob = [&] { m_proxy->HoldAppendBodies(true); };
        m_stop = StopWhen([&] { return m_proxy->AppendBodiesHeld() >= 3; },
                          [&] {
                            bodiesHeldAtYes = m_proxy->AppendBodiesHeld();
                            connectionsAtYes = m_proxy->Connections();
                            m_proxy->DelayLogonAnswers(std::numeric_limits<int>::max(), std::chrono::milliseconds(1000));
                            m_proxy->ReleaseAppendBodiesAfter(std::chrono::milliseconds(2000));
                          });
        break;
      case Fault::kLookByMarkerRefusedForNow:
        // The server stores each item and answers it long after every wait for it; the first look
        // by marker that follows is turned down for now: looked again, the item is found.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(2 * pelinor::test::kWaitScale));
        m_beforeJob = [&] {
          m_proxy->DelayAppendAnswers(std::chrono::milliseconds(12000 * pelinor::test::kWaitScale));
          m_proxy->TurnDownNext("UID SEARCH CHARSET", "[SERVERBUG] Internal error occurred");
        };
        break;
      case Fault::kFolderLooksUnanswered:
        // The server answers all but a read of a folder's items, which every target folder's
        // check for an earlier job's copies makes: the job says what it waits for while it waits.
        ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(lookWait));
        m_beforeJob = [&] { m_proxy->HoldCommands("UID SEARCH ALL"); };
        started = [&] {
          sawLookWait = PumpUntil(
              [&] {
                return m_running->ProgressLabel()->text().contains(
                    QStringLiteral("waiting for the mail server's answer to a look into \""));
              },
              60000);
        };
        break;
      default: break;
    }
    QElapsedTimer took;
    took.start();
    const Outcome outcome = exportOnce(started, skipDuplicates);
    m_beforeJob = nullptr;  // the runs below meet no fault
    m_stop = nullptr;
    if (c.fault == Fault::kStopWhileGreeting) {
      // The wait for the greeting ends with the stop, not with the answer wait: nothing was sent
      // and nothing is counted written.
      EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.text.toStdString();
      EXPECT_LT(m_stopped, stopWait * 1000 / 2) << outcome.text.toStdString();
      EXPECT_EQ(m_proxy->Appends(), 0);
      EXPECT_EQ(outcome.processed, 0) << outcome.statuses.join('|').toStdString();
      // The stopped logon is no fault of the network or the server, and the mailbox it was for is
      // named as not begun; every row holds what its folder holds, as the progress and the
      // outcome count.
      EXPECT_FALSE(outcome.statuses.join('|').contains(QStringLiteral("broke off"))) << outcome.statuses.join('|').toStdString();
      EXPECT_EQ(outcome.counted, ItemCount()) << outcome.statuses.join('|').toStdString();
      EXPECT_EQ(outcome.progress, QStringLiteral("Process 0 of %1 Item").arg(ItemCount()));
      EXPECT_TRUE(outcome.text.contains(QStringLiteral("0 of %1 items were written").arg(ItemCount()))) << outcome.text.toStdString();
      if (c.kind == Kind::kManyMailbox) {
        EXPECT_TRUE(outcome.text.contains(QStringLiteral("1 of 1 mailboxes were not begun"))) << outcome.text.toStdString();
        EXPECT_FALSE(outcome.text.contains(QStringLiteral("could not be exported"))) << outcome.text.toStdString();
      }
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
      ASSERT_NO_FATAL_FAILURE(RelayToServer());
      const Outcome again = exportOnce();
      EXPECT_EQ(again.text, kSuccess);
      Tell(MailboxItems(), again);
      EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
      return;
    }
    if (c.fault == Fault::kStopWhileIndexing) {
      // Nothing is sent after Yes, not even on a new link, and the job ends within a part of one
      // answer wait.
      EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.text.toStdString();
      EXPECT_EQ(m_proxy->Connections(), connectionsAtStop) << outcome.text.toStdString();
      EXPECT_EQ(m_proxy->Appends(), appendsAtStop);
      EXPECT_LT(m_stopped, stopWait * 1000 / 2) << outcome.text.toStdString();
      m_proxy->HoldCommands({});
      m_proxy->CutAll();
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
      const Outcome again = exportOnce();
      EXPECT_EQ(again.text, kSuccess);
      Tell(MailboxItems(), again);
      EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
      return;
    }
    // A logon turned away for longer than the stores wait is told once wherever it is told (the
    // rows, the outcome, the saved report), with the server, its code and the wait; the row of a
    // folder with nothing to write tells no failure of items.
    const auto TurnedAwayToldOnceAndNotForEmptyFolders = [&](const Outcome& outcome) {
      const QString kept = QStringLiteral("kept turning the logon away");
      const QRegularExpression told(
          QStringLiteral(R"(The mail server at 127\.0\.0\.1:%1 kept turning the logon away \(UNAVAILABLE\) through \d+ )"
                         R"(seconds of waiting between tries\. Run the export again later)")
              .arg(m_proxy->Port()));
      const auto toldTimes = [&](const QString& text) {
        int times = 0;
        for (auto it = told.globalMatch(text); it.hasNext(); it.next()) ++times;
        return times;
      };
      int telling = 0;
      for (int r = 0; r < outcome.statuses.size(); ++r) {
        const QString& status = outcome.statuses[r];
        if (outcome.rowItems.value(r) == 0 && !status.startsWith(CDlgPSTExportInExOffice::kDuplicateCheckNote)) {
          EXPECT_TRUE(status == QStringLiteral("Completed") || status == CDlgPSTExportInExOffice::kEmptyFolderNotMade)
              << status.toStdString();
          continue;
        }
        if (!status.contains(kept)) continue;
        ++telling;
        EXPECT_TRUE(told.match(status).hasMatch()) << status.toStdString();
        EXPECT_EQ(status.count(kept), toldTimes(status)) << status.toStdString();
      }
      EXPECT_GT(telling, 0) << outcome.statuses.join('|').toStdString();
      EXPECT_FALSE(outcome.reported.isEmpty());
      for (const QString& text : outcome.reported + QStringList{outcome.text})
        EXPECT_EQ(text.count(kept), toldTimes(text)) << text.toStdString();
    };
    if (c.fault == Fault::kLogonTurnedAwayForGood) {
      // The refusal became final once the stores had waited their time: a bounded number of
      // logons, nothing written, and every failed row says the server kept turning the logon away.
      m_proxy->StopTurningDown();
      mapi::ImapStore::SetTurnedAwayBudget(0);
      EXPECT_NE(outcome.text, kSuccess);
      EXPECT_EQ(outcome.processed, 0) << outcome.statuses.join('|').toStdString();
      EXPECT_EQ(m_proxy->Appends(), 0);
      EXPECT_LE(m_proxy->TurnedDown(), 4 * mapi::ImapStore::kLogonAttempts) << outcome.text.toStdString();
      EXPECT_TRUE(outcome.statuses.join('|').contains(QStringLiteral("kept turning the logon away")))
          << outcome.statuses.join('|').toStdString();
      TurnedAwayToldOnceAndNotForEmptyFolders(outcome);
      const Outcome again = exportOnce();
      EXPECT_EQ(again.text, kSuccess);
      Tell(MailboxItems(), again);
      return;
    }
    // Each item at most once on the server, the written ones counted as written; a rerun with no
    // fault writes the rest.
    // An item whose body left whole, whose answer was lost and that could not be found afterwards
    // is not counted written: the server may hold it besides the counted ones only where the rows
    // name it, by its subject, as maybe in its target folder, and the outcome counts it apart.
    const auto ServerHoldsWhatWasCountedAndARerunWritesTheRest = [&](const Outcome& outcome) {
      const std::multiset<int> found = MailboxItems();
      for (int i = 0; i < ItemCount(); ++i) EXPECT_LE(found.count(i), 1u) << "item " << i;
      const QString rows = outcome.statuses.join('|');
      static const QRegularExpression number(QStringLiteral(R"(^Matrix item (\d+))"));
      std::set<int> named;
      for (const QString& subject : pelinor::test::SubjectsNamedAsMaybeInTarget(rows)) {
        if (const QRegularExpressionMatch m = number.match(subject); m.hasMatch()) named.insert(m.captured(1).toInt());
        // One statement per item: one named as maybe in its folder once is told of no second copy.
        const QRegularExpression twice(QStringLiteral(R"((?:second copy|more copies) of the item "%1")")
                                           .arg(QRegularExpression::escape(subject)));
        EXPECT_FALSE(rows.contains(twice)) << rows.toStdString();
      }
      int foundNamed = 0;
      for (int i : named) foundNamed += int(found.count(i));
      EXPECT_EQ(outcome.processed + foundNamed, int(found.size())) << rows.toStdString() << '\n' << outcome.text.toStdString();
      if (!named.empty()) {
        static const QRegularExpression counted(QStringLiteral(R"((\d+) items? may be in the target once)"));
        EXPECT_EQ(counted.match(outcome.text).captured(1).toInt(), int(named.size())) << outcome.text.toStdString();
      }
      // The progress line counts them apart from the failed ones, as the outcome does.
      const QRegularExpression maybeCounted(QStringLiteral(R"([ (]%1 may be in the target\)$)").arg(named.size()));
      EXPECT_EQ(outcome.progress.contains(maybeCounted), !named.empty())
          << outcome.progress.toStdString();
      EXPECT_TRUE(outcome.progress.startsWith(QStringLiteral("Process %1 of ").arg(outcome.processed)))
          << outcome.progress.toStdString();
      EXPECT_FALSE(rows.contains(QStringLiteral("said \"") + QChar(0x2026))) << rows.toStdString();
      // Run once the wait for items still on their way is over (a rerun at once passes them over).
      CItemsOnTheirWay::SetArrivalWaitForTest(std::chrono::seconds(0));
      const Outcome again = exportOnce();
      CItemsOnTheirWay::SetArrivalWaitForTest(CItemsOnTheirWay::kArrivalWait);
      EXPECT_EQ(again.text, kSuccess);
      Tell(MailboxItems(), again);
    };
    if (c.fault == Fault::kStopWhileSending) {
      // Nothing is sent again after Yes: no APPEND, and no link but one short look-up per item on
      // its way; the job ends within a part of one answer wait and counts as written what the
      // server holds. An item whose answer had not come by the stop and that could not be found
      // by the look-up is named as maybe in its folder, and counted so.
      EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.text.toStdString();
      EXPECT_EQ(m_proxy->Appends(), appendsAtStop) << "at Yes " << appendsAtYes;
      EXPECT_LE(m_proxy->Connections() - connectionsAtStop, appendsAtStop) << outcome.text.toStdString();
      EXPECT_LT(m_stopped, stopWait * 1000 / 2) << outcome.text.toStdString();
      // An item the stop kept from being sent, or cut before all of it had left, is not on the
      // server: it is not reached, as an item no writer had begun, and no count takes it for
      // failed. The server refused nothing and no link was lost, so nothing failed: the rows'
      // failed columns hold only the items that may be in the target, and every count of the
      // outcome adds up to the items chosen, as the progress line and the saved report tell them.
      const auto told = [&](const QString& pattern) {
        const QRegularExpressionMatch m = QRegularExpression(pattern).match(outcome.text);
        return m.hasMatch() ? m.captured(1).toInt() : 0;
      };
      const int written = told(QStringLiteral(R"((\d+) of \d+ items were written)"));
      const int failed = told(QStringLiteral(R"((\d+) could not be processed)"));
      const int maybe = told(QStringLiteral(R"((\d+) items? may be in the target once)"));
      const int notReached = told(QStringLiteral(R"((\d+) (?:was|were) not reached)"));
      EXPECT_EQ(written, outcome.processed) << outcome.text.toStdString();
      EXPECT_EQ(failed, 0) << outcome.text.toStdString();
      EXPECT_EQ(written + maybe + notReached + failed, ItemCount()) << outcome.text.toStdString();
      EXPECT_EQ(outcome.failed, maybe + failed) << outcome.statuses.join('|').toStdString();
      EXPECT_FALSE(outcome.progress.contains(QStringLiteral(" failed"))) << outcome.progress.toStdString();
      EXPECT_TRUE(outcome.reported.contains(outcome.progress)) << outcome.reported.join('|').toStdString();
      EXPECT_TRUE(outcome.reported.contains(outcome.text)) << outcome.reported.join('|').toStdString();
      for (const QString& text : outcome.statuses + outcome.reported)
        EXPECT_FALSE(text.contains(QStringLiteral("the process was stopped before")) ||
                     text.contains(QStringLiteral("before all of it was sent")))
            << text.toStdString();
      m_proxy->CutAll();  // the held commands never reach the server
      m_proxy->ReleaseAppends();
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
      ServerHoldsWhatWasCountedAndARerunWritesTheRest(outcome);
      EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
      return;
    }
    if (c.fault == Fault::kStopWhileLookUpLogonWaits) {
      // The logons cut by the stop tell nothing of the server: each item whose body had left whole
      // is looked for once after Yes, and one the server holds is found by its marker and counted
      // written. Nothing is sent again, and the job ends within a part of one answer wait.
      EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.text.toStdString();
      EXPECT_EQ(m_proxy->Appends(), appendsAtStop) << "at Yes " << appendsAtYes;
      EXPECT_LT(m_stopped, stopWait * 1000 / 2) << outcome.text.toStdString();
      const std::multiset<int> found = MailboxItems();
      const QString rows = outcome.statuses.join('|');
      EXPECT_GE(found.size(), 1u);  // the item whose answer was lost
      for (int i = 0; i < ItemCount(); ++i) EXPECT_LE(found.count(i), 1u) << "item " << i;
      EXPECT_EQ(outcome.processed, int(found.size())) << rows.toStdString();
      EXPECT_FALSE(rows.contains(QStringLiteral("not possible to look for it"))) << rows.toStdString();
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
      ServerHoldsWhatWasCountedAndARerunWritesTheRest(outcome);
      EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
      return;
    }
    if (c.fault == Fault::kStopWhileLookUpLogonAnsweredLate || c.fault == Fault::kStopWhileLookUpLogonHeldForGood) {
      // Nothing is sent again after Yes; the item whose answer was lost is looked for over one
      // logon, whose answer is waited for briefly while the page says so. Answered within that,
      // the look finds the item and it counts written; never answered, the job ends all the same
      // and the item is named as maybe in its folder, not possible to look for.
      const bool answered = c.fault == Fault::kStopWhileLookUpLogonAnsweredLate;
      const int connectionsAfter = m_proxy->Connections();
      m_proxy->DelayLogonAnswers(0, std::chrono::milliseconds(0));
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
      EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.text.toStdString();
      EXPECT_EQ(m_proxy->Appends(), appendsAtStop) << "at Yes " << appendsAtYes;
      EXPECT_LE(connectionsAfter - connectionsAtYes, 1) << outcome.text.toStdString();
      EXPECT_TRUE(sawLookWait) << outcome.progress.toStdString();
      EXPECT_LT(m_stopped, (stopLookLogonSeconds + 2 * mapi::ImapLastLook::kSeconds) * 1000) << outcome.text.toStdString();
      const std::multiset<int> found = MailboxItems();
      const QString rows = outcome.statuses.join('|');
      EXPECT_GE(found.size(), 1u);  // the item whose answer was lost
      if (answered) {
        EXPECT_EQ(outcome.processed, int(found.size())) << rows.toStdString();
      }
      EXPECT_EQ(rows.contains(QStringLiteral("not possible to look for it")), !answered) << rows.toStdString();
      ServerHoldsWhatWasCountedAndARerunWritesTheRest(outcome);
      EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
      return;
    }
    if (c.fault == Fault::kStopWhileBodiesInHop) {
      // Nothing is sent again after Yes, and the job ends within a part of one answer wait. Each
      // item whose body was on its way at Yes is stored once the hop passes it on, and its answer
      // comes within the brief wait after the stop: counted written, none named as maybe in its
      // folder, and no row or outcome tells it was not there.
      EXPECT_TRUE(PumpUntil([&] { return m_proxy->AppendBodiesHeld() == 0; }, 60000));
      m_proxy->HoldAppendBodies(false);
      m_proxy->DelayLogonAnswers(0, std::chrono::milliseconds(0));
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
      const QString rows = outcome.statuses.join('|');
      EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.text.toStdString();
      EXPECT_EQ(m_proxy->Appends(), appendsAtStop) << "at Yes " << appendsAtYes;
      EXPECT_LE(m_proxy->Connections() - connectionsAtYes, 1) << outcome.text.toStdString();
      EXPECT_LT(m_stopped, stopWait * 1000 / 2) << outcome.text.toStdString();
      EXPECT_GE(bodiesHeldAtYes, 3);
      const std::multiset<int> found = MailboxItems();
      EXPECT_GE(int(found.size()), bodiesHeldAtYes);
      EXPECT_EQ(outcome.processed, int(found.size())) << rows.toStdString() << '\n' << outcome.text.toStdString();
      EXPECT_TRUE(pelinor::test::SubjectsNamedAsMaybeInTarget(rows).isEmpty()) << rows.toStdString();
      ServerHoldsWhatWasCountedAndARerunWritesTheRest(outcome);
      EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
      return;
    }
    if (c.fault == Fault::kStopWhileSlowBodyOnItsWay) {
      // The wait for the large item ends with the stop: nothing is sent again, the job ends within
      // a brief look-up, and it counts as written what the server holds.
      m_proxy->ThrottleUplink(0);
      EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.text.toStdString();
      EXPECT_EQ(m_proxy->Appends(), appendsAtStop);
      EXPECT_EQ(appendsAtStop, ItemCount());  // the large item was sent once, and not yet answered
      EXPECT_LT(outcome.processed, ItemCount()) << outcome.statuses.join('|').toStdString();
      EXPECT_LT(m_stopped, 2 * mapi::ImapLastLook::kSeconds * 1000) << outcome.text.toStdString();
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
      ServerHoldsWhatWasCountedAndARerunWritesTheRest(outcome);
      EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
      return;
    }
    if (c.fault == Fault::kSlowestUplinkBuffered) {
      // The large item (the first) was sent once, never again while its body was on its way; once
      // the hop passed it on, the server holds it once, and the rows name it as maybe in its folder,
      // saying how long its answer was waited for, or count it written.
      EXPECT_EQ(m_proxy->Appends(), ItemCount()) << outcome.statuses.join('|').toStdString();
      EXPECT_TRUE(PumpUntil([&] { return m_proxy->BodiesDeliveredAfterClientEnded() > 0; }, 120000));
      m_proxy->ThrottleUplink(0);
      EXPECT_EQ(MailboxItems().count(0), 1u);
      const QString rows = outcome.statuses.join('|');
      static const QRegularExpression waited(QStringLiteral("not the item's sending within (\\d+) seconds"));
      const QRegularExpressionMatch said = waited.match(rows);
      ASSERT_TRUE(said.hasMatch()) << rows.toStdString();
      EXPECT_GE(said.captured(1).toInt(),
                mapi::ImapConnection::AppendLongestWaitSeconds(kSlowestUplinkWait, kSlowestUplinkItemBytes * 4 / 3))
          << rows.toStdString();
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
      ServerHoldsWhatWasCountedAndARerunWritesTheRest(outcome);
      EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
      return;
    }
    if (c.fault == Fault::kStopWhileLogonsLate) {
      // The look-ups after Yes share one logon, waited for briefly; once it got no answer the
      // others make none: the job and its window end within about one brief wait, not one per
      // check. No item is stored twice, and none is counted written that the server does not hold.
      const qint64 closed = m_stoppedAt.elapsed();
      const int connectionsAfter = m_proxy->Connections();
      m_proxy->DelayLogonAnswers(0, std::chrono::milliseconds(0));
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
      EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.text.toStdString();
      EXPECT_LT(closed, 2 * mapi::ImapLastLook::kSeconds * 1000) << outcome.text.toStdString();
      EXPECT_LE(connectionsAfter - connectionsAtStop, appendsAtStop) << outcome.text.toStdString();
      const std::multiset<int> found = MailboxItems();
      for (int i = 0; i < ItemCount(); ++i) EXPECT_LE(found.count(i), 1u) << "item " << i;
      EXPECT_LE(outcome.processed, int(found.size())) << outcome.statuses.join('|').toStdString();
      // The item whose answer was lost was sent once: no second copy of it is spoken of, and one
      // the server holds but the rows do not count is said to be maybe in its folder.
      const QString rows = outcome.statuses.join('|');
      EXPECT_FALSE((rows + outcome.text).contains(QStringLiteral("second copy"))) << (rows + '\n' + outcome.text).toStdString();
      if (int(found.size()) > outcome.processed) {
        EXPECT_TRUE(rows.contains(QStringLiteral("may be in the target folder once"))) << rows.toStdString();
        EXPECT_TRUE(outcome.text.contains(QStringLiteral("may be in the target once"))) << outcome.text.toStdString();
      }
      return;
    }
    if (c.fault == Fault::kStopWhileTurnedAway) {
      // No logon is ridden out after Yes: each item on its way gets one brief look-up at most, the
      // job ends within a part of one answer wait and counts as written what the server holds.
      const int connectionsAfter = m_proxy->Connections();
      m_proxy->StopTurningDown();
      EXPECT_TRUE(outcome.text.startsWith(QStringLiteral("Process stopped by the user"))) << outcome.text.toStdString();
      EXPECT_LT(m_stopped, stopWait * 1000 / 2) << outcome.text.toStdString();
      EXPECT_LE(connectionsAfter - connectionsAtStop, appendsAtStop) << outcome.text.toStdString();
      // A look-up the server turned away is told in its words, not as the command line it met.
      EXPECT_FALSE(outcome.statuses.join('|').contains(QStringLiteral("LOGIN on ")) ||
                   outcome.statuses.join('|').contains(QStringLiteral("[UNAVAILABLE]")))
          << outcome.statuses.join('|').toStdString();
      ServerHoldsWhatWasCountedAndARerunWritesTheRest(outcome);
      return;
    }
    if (c.fault == Fault::kLogonTurnedAwayMidJob) {
      // The budget is real time, spent once for the store however many writers wait on it (not
      // once per writer), with one logon tried at a time and pauses that double; the rows state
      // the wait the store really took, and the report equals what the server holds.
      const qint64 sinceCut = cutAt.elapsed();
      m_proxy->StopTurningDown();
      mapi::ImapStore::SetTurnedAwayBudget(0);
      EXPECT_NE(outcome.text, kSuccess);
      EXPECT_GE(sinceCut, turnedAwayBudget / 2) << outcome.text.toStdString();
      static const QRegularExpression waited(QStringLiteral("kept turning the logon away \\(UNAVAILABLE\\) through (\\d+) seconds"));
      const QRegularExpressionMatch said = waited.match(outcome.statuses.join('|'));
      ASSERT_TRUE(said.hasMatch()) << outcome.statuses.join('|').toStdString();
      EXPECT_LE(said.captured(1).toInt() * 1000, sinceCut + 1000) << outcome.statuses.join('|').toStdString();
      // Each store of the job rides its own run out (the target's, the folders'): a few tries each.
      EXPECT_LE(m_proxy->TurnedDown(), CItemWriterPool::kDefaultWriters + 4 * mapi::ImapStore::kLogonAttempts)
          << outcome.text.toStdString();
      TurnedAwayToldOnceAndNotForEmptyFolders(outcome);
      ServerHoldsWhatWasCountedAndARerunWritesTheRest(outcome);
      return;
    }
    if (c.fault == Fault::kLateLogonAnswersAlways) {
      // The logons were tried again with pauses until the stores' time was spent, not once per
      // item after a wait of its own; nothing was written, and the rows say what happened.
      m_proxy->DelayLogonAnswers(0, std::chrono::milliseconds(0));
      mapi::ImapStore::SetTurnedAwayBudget(0);
      EXPECT_NE(outcome.text, kSuccess);
      EXPECT_EQ(outcome.processed, 0) << outcome.statuses.join('|').toStdString();
      EXPECT_EQ(m_proxy->Appends(), 0);
      EXPECT_LT(took.elapsed(), 4 * 6000 * pelinor::test::kWaitScale) << outcome.text.toStdString();
      EXPECT_TRUE(outcome.statuses.join('|').contains(QStringLiteral(
          "The mail server did not answer the logon in time: the mail server at 127.0.0.1:%1 greeted but answered none of")
                                                          .arg(m_proxy->Port())))
          << outcome.statuses.join('|').toStdString();
      EXPECT_TRUE(outcome.statuses.join('|').contains(QStringLiteral("within the wait of %1 seconds").arg(2 * pelinor::test::kWaitScale)))
          << outcome.statuses.join('|').toStdString();
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
      const Outcome again = exportOnce();
      EXPECT_EQ(again.text, kSuccess);
      Tell(MailboxItems(), again);
      return;
    }
    if (c.fault == Fault::kServerStopped) {
      EXPECT_NE(outcome.text, kSuccess);
      QString error;
      ASSERT_TRUE(m_server->Start(&error)) << qPrintable(error);
      ASSERT_NO_FATAL_FAILURE(RelayToServer());
    } else if (c.fault == Fault::kWrongPassword) {
      EXPECT_TRUE(outcome.text.contains(QStringLiteral("refused"))) << outcome.text.toStdString();
    } else if (c.fault == Fault::kRefusedFolder || c.fault == Fault::kLogonRefusedLater ||
               c.fault == Fault::kLogonRefusedMidJob) {
      // Every item is counted, those that could not be written as failed, with the server's
      // reason on their row.
      EXPECT_NE(outcome.text, kSuccess);
      EXPECT_EQ(outcome.counted, kItems);
      // The progress counts the items written, not those the job reached, and tells the failed.
      EXPECT_EQ(outcome.progress, QStringLiteral("Process %1 of %2 Item (%3 failed)")
                                      .arg(outcome.processed)
                                      .arg(kItems)
                                      .arg(kItems - outcome.processed));
      const QString reason =
          c.fault == Fault::kRefusedFolder ? QStringLiteral("Permission denied") : QStringLiteral("Authentication failed");
      EXPECT_TRUE(outcome.statuses.join(QLatin1Char('|')).contains(reason)) << outcome.statuses.join('|').toStdString();
      if (c.fault == Fault::kRefusedFolder) {
        // The server's refusal of the name is its answer: the folder is asked for once, and its
        // row says what happened in the server's words and what to do, and nothing else.
        EXPECT_EQ(m_proxy->Creates(refused.toStdString()), 1);
        for (const QString& status : outcome.statuses.filter(reason))
          EXPECT_TRUE(status.startsWith(QStringLiteral("The mail server refused to make the target folder (127.0.0.1:")))
              << status.toStdString();
      } else {
        // Each row names its own folder, not the folder where the refusal was first met.
        EXPECT_LE(outcome.statuses.filter(QStringLiteral("\"Calendar\"")).size(), 1) << outcome.statuses.join('|').toStdString();
        // The refused password is offered once: no other thread, folder or store of the job
        // sends it again.
        EXPECT_LE(m_proxy->Connections() - connectionsBefore, 1);
        ASSERT_TRUE(m_server->SetPassword(kAnn, kAnnPassword));
      }
    } else if (c.fault == Fault::kLateCopyKept) {
      EXPECT_TRUE(m_proxy->LateAppendDelivered());
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
      // Every item is there; the one the server holds twice is said to be, as often as it is.
      const std::multiset<int> found = MailboxItems();
      int lost = 0, doubled = 0;
      for (int i = 0; i < ItemCount(); ++i) {
        const int n = int(found.count(i));
        lost += n == 0 ? 1 : 0;
        doubled += std::max(0, n - 1);
      }
      static const QRegularExpression twice(QStringLiteral("(\\d+) items? (?:is|are) in the target twice"));
      const QRegularExpressionMatch said = twice.match(outcome.text);
      static const QRegularExpression rowTwice(QStringLiteral("(\\d+) items? (?:is|are) in the target folder twice"));
      int saidOnRows = 0;
      for (const QString& status : outcome.statuses)
        for (auto it = rowTwice.globalMatch(status); it.hasNext();) saidOnRows += it.next().captured(1).toInt();
      EXPECT_EQ(lost, 0);
      EXPECT_EQ(doubled, 1);
      EXPECT_EQ(said.hasMatch() ? said.captured(1).toInt() : 0, doubled) << outcome.text.toStdString();
      EXPECT_EQ(saidOnRows, doubled) << outcome.statuses.join('|').toStdString();
      // A rerun finds the copy by the item's marker and, unable to remove it, names it again.
      const Outcome again = exportOnce();
      const QRegularExpressionMatch saidAgain = twice.match(again.text);
      EXPECT_EQ(saidAgain.hasMatch() ? saidAgain.captured(1).toInt() : 0, doubled) << again.text.toStdString();
      EXPECT_TRUE(again.statuses.join(QLatin1Char('|')).contains(QStringLiteral("that an earlier job left in \"")))
          << again.statuses.join('|').toStdString();
      EXPECT_EQ(MailboxItems(), found);
      Figures().items += ItemCount();
      EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
      return;
    } else if (silent) {
      // The server is given up after a few waits, not waited for again by every command of every
      // item and folder: the job ends in a time of the order of one wait, and every item is
      // counted failed with one reason that names the server.
      EXPECT_TRUE(m_proxy->Silent());
      EXPECT_LT(took.elapsed(), (10 * silentWait + 30) * 1000) << outcome.text.toStdString();
      EXPECT_EQ(outcome.counted, kItems);
      EXPECT_EQ(outcome.failed, kItems) << outcome.statuses.join('|').toStdString();
      EXPECT_NE(outcome.text, kSuccess);
      const QString reason = QStringLiteral("The mail server 127.0.0.1:%1 accepted the connection but did not answer within %2 "
                                            "seconds, %3 times in a row.")
                                 .arg(m_proxy->Port())
                                 .arg(silentWait)
                                 .arg(2);  // ImapLogonGate::kSilentWaits
      // Folders done before the silence say so, and those with nothing to write that their target
      // was not made; every other row says why it stopped.
      int told = 0;
      for (int r = 0; r < outcome.statuses.size(); ++r) {
        const QString& status = outcome.statuses[r];
        if (status == QStringLiteral("Completed")) continue;
        if (outcome.rowItems[r] == 0 && status == CDlgPSTExportInExOffice::kEmptyFolderNotMade) continue;
        EXPECT_TRUE(status.contains(reason)) << status.toStdString();
        EXPECT_FALSE(status.contains(QStringLiteral(".."))) << status.toStdString();
        ++told;
      }
      EXPECT_GE(told, 2) << outcome.statuses.join('|').toStdString();
      // The links a pool opened together before any wait ran out, not new ones for every item.
      EXPECT_LE(m_proxy->SilentConnections(), 16);
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
      ASSERT_NO_FATAL_FAILURE(RelayToServer());
    } else if (c.fault == Fault::kMailboxFull) {
      // Every item past the quota fails with the server's words, each sent once: a refusal is the
      // server's answer, not a fault to retry.
      EXPECT_NE(outcome.text, kSuccess);
      EXPECT_EQ(outcome.counted, kItems);
      // The server counts its quota per APPEND, not across sessions at once: writers that append
      // together may each get in past it. What failed is what the server does not hold.
      EXPECT_GT(outcome.failed, 0);
      EXPECT_LE(outcome.failed, kItems - kItemsFitting) << outcome.statuses.join('|').toStdString();
      EXPECT_EQ(outcome.failed, kItems - int(MailboxItems().size())) << outcome.statuses.join('|').toStdString();
      EXPECT_EQ(m_proxy->Appends(), kItems);
      EXPECT_TRUE(outcome.statuses.join(QLatin1Char('|')).contains(QStringLiteral("The target mailbox is full (127.0.0.1:")))
          << outcome.statuses.join('|').toStdString();
    } else if (c.fault == Fault::kBusyForAMoment) {
      EXPECT_EQ(m_proxy->TurnedDown(), 2);
      EXPECT_EQ(outcome.text, kSuccess) << outcome.statuses.join('|').toStdString();
    } else if (c.fault == Fault::kLogonTurnedAwayForNow) {
      EXPECT_EQ(m_proxy->TurnedDown(), 3);
      EXPECT_EQ(outcome.text, kSuccess) << outcome.statuses.join('|').toStdString();
    } else if (c.fault == Fault::kLateAnswers) {
      // The server may be given up on after waits that ran out in a row; what it holds by then is
      // found by marker and counts written (the count below), and every item is counted.
      EXPECT_EQ(outcome.counted, kItems);
      EXPECT_FALSE(MailboxItems().empty());
      m_proxy->DelayAppendAnswers(std::chrono::milliseconds(0));
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
    } else if (c.fault == Fault::kLateAnswersOneConnection) {
      mapi::ImapStore::SetTurnedAwayBudget(0);
      EXPECT_EQ(outcome.text, kSuccess) << outcome.statuses.join('|').toStdString();
      EXPECT_EQ(int(MailboxItems().size()), kItems);
      m_proxy->DelayAppendAnswers(std::chrono::milliseconds(0));
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
    } else if (c.fault == Fault::kLookByMarkerRefusedForNow) {
      m_proxy->DelayAppendAnswers(std::chrono::milliseconds(0));
      EXPECT_EQ(m_proxy->TurnedDown(), 1);
      EXPECT_EQ(outcome.text, kSuccess) << outcome.statuses.join('|').toStdString();
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
    } else if (c.fault == Fault::kFolderLooksUnanswered) {
      // Every target folder (the source's thirteen) is looked at more than once: the first look
      // has its tries, the next one wait, and no look is made after that, so the job ends within a
      // few waits, not some for every folder. The label told the wait, and the items are written
      // once and counted so.
      // Four tries of the first look and one of the next.
      EXPECT_EQ(m_proxy->CommandsHeld(), 5);
      EXPECT_LT(took.elapsed(), 8 * lookWait * 1000) << outcome.statuses.join('|').toStdString();
      EXPECT_TRUE(sawLookWait);
      EXPECT_EQ(outcome.text, kSuccess) << outcome.statuses.join('|').toStdString();
      EXPECT_EQ(outcome.processed, kItems);
      EXPECT_EQ(int(MailboxItems().size()), kItems);
      m_proxy->HoldCommands({});
      m_proxy->CutAll();
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
    } else if (c.fault == Fault::kLateLogonAnswers) {
      EXPECT_EQ(outcome.text, kSuccess) << outcome.statuses.join('|').toStdString();
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
    } else if (slowUplink) {
      // A body still on its way is waited for, never sent again.
      EXPECT_EQ(outcome.text, kSuccess) << outcome.statuses.join('|').toStdString();
      EXPECT_EQ(m_proxy->Appends(), kItems);
      m_proxy->ThrottleUplink(0);
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
    } else if (c.fault == Fault::kLogonLinkCut) {
      EXPECT_EQ(m_proxy->Cuts(), 2);
      EXPECT_EQ(outcome.text, kSuccess) << outcome.statuses.join('|').toStdString();
    } else if (c.fault == Fault::kConnectionLimit) {
      // Some logon met the limit (the job's writers want more than it allows), and no more than
      // a few did: the job kept to the connections it had.
      const int limited = int(m_server->LogText().count(QStringLiteral("Maximum number of connections")));
      EXPECT_GE(limited, 1);
      EXPECT_LE(limited, 8);
      EXPECT_EQ(outcome.text, kSuccess) << outcome.statuses.join('|').toStdString();
    } else if (c.fault == Fault::kLateBody) {
      EXPECT_TRUE(m_proxy->LateAppendDelivered());
      EXPECT_EQ(outcome.text, kSuccess);
      ASSERT_NO_FATAL_FAILURE(SetProfileTimeout(0));
    } else if (c.fault == Fault::kCutBodyDeliveredLate) {
      // The items are counted once the late copy came, whenever the job ended.
      EXPECT_EQ(m_proxy->Cuts(), 1);
      EXPECT_TRUE(PumpUntil([&] { return m_proxy->LateAppendDelivered(); }, 120000));
      EXPECT_EQ(outcome.text, kSuccess);
    } else {
      EXPECT_EQ(outcome.text, kSuccess);
    }
    Tell(MailboxItems(), outcome, c.fault != Fault::kServerStopped, copies);
    if (c.fault == Fault::kDroppedAppendOnACopy) {
      // Under the duplicate check both copies stand for the item: nothing is added.
      const Outcome again = exportOnce();
      EXPECT_EQ(again.text, kSuccess);
      Tell(MailboxItems(), again, true, copies);
    }
    if (c.fault == Fault::kServerStopped || c.fault == Fault::kWrongPassword || c.fault == Fault::kLogonRefusedLater ||
        c.fault == Fault::kLogonRefusedMidJob || silent) {
      // Run again with the server back (answering) and the right password: every item once.
      m_credentials->passwords[kAnn] = kAnnPassword;
      const Outcome again = exportOnce();
      EXPECT_EQ(again.text, kSuccess);
      Tell(MailboxItems(), again);
    }
    EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
  }

  std::unique_ptr<DovecotServer> m_server;
  std::unique_ptr<pelinor::test::DroppingProxy> m_proxy;
  std::shared_ptr<TestCredentials> m_credentials;
};

TEST_F(FaultMatrix, FileJobsLoseDoubleAndMisreportNothing) {
  std::printf("Fault matrix seed %u (PELINOR_MATRIX_SEED repeats it)\n", Seed());
  for (const Case& c : kCases) {
    if (c.kind == Kind::kLive || c.kind == Kind::kManyMailbox || IsTargetCase(c.fault) || !Chosen(c)) continue;
    SCOPED_TRACE(CaseName(c).toStdString());
    ++Figures().cases;
    m_work = std::make_unique<QTemporaryDir>();
    RunFileCase(c);
  }
}

// An MSG save killed at several moments, then run again into the same folder by a new process of
// the program (as a user starts it again): no temporary file of any writer the save uses is left
// there, and every item is saved.
TEST_F(FaultMatrix, KilledMsgSavesLeaveNoTemporaryFileAfterTheNextRun) {
  struct CountBack {
    ~CountBack() { ItemCount() = kItems; }
  } countBack;
  ItemCount() = kManyItems;
  const QString source = m_work->filePath(QStringLiteral("source.pst"));
  ASSERT_NO_FATAL_FAILURE(WriteSource(source, false));
  const QByteArray sourceHash = FileHash(source);
  const QString target = m_work->filePath(QStringLiteral("target"));
  ASSERT_TRUE(QDir().mkpath(target));
  const Case c{Kind::kSaveItemsAsMsg, Fault::kKilled};
  for (const int delayMs : {0, 5, 20, 50, 100, 200, 300, 400}) ASSERT_NO_FATAL_FAILURE(RunChild(c, source, target, {}, delayMs));
  ASSERT_NO_FATAL_FAILURE(RunChild(c, source, target, {}, -1));
  QStringList hidden;
  for (const QString& file : FilesBelow(target))
    if (file.startsWith(QLatin1Char('.')) || file.contains(QStringLiteral("/."))) hidden << file;
  EXPECT_TRUE(hidden.isEmpty()) << hidden.join(QLatin1Char('\n')).toStdString();
  int msgFiles = 0;
  for (const QString& file : FilesBelow(target)) msgFiles += file.endsWith(QStringLiteral(".msg")) ? 1 : 0;
  EXPECT_GE(msgFiles, ItemCount());
  EXPECT_EQ(FileHash(source), sourceHash) << "the source changed";
}

// The PST jobs' cases whose target the test finds or sizes (a test of their own, for its time).
TEST_F(FaultMatrix, PstTargetsHoldEveryItemOnceAfterFaults) {
  for (const Case& c : kCases) {
    if (!IsTargetCase(c.fault) || !Chosen(c)) continue;
    SCOPED_TRACE(CaseName(c).toStdString());
    ++Figures().cases;
    m_work = std::make_unique<QTemporaryDir>();
    RunTargetCase(c);
  }
}

// Each live case is a test of its own, with a fresh server and mailbox: one case's time is what a
// test may take, however many cases the matrix grows.
class LiveFaultMatrixCase : public LiveFaultMatrix, public ::testing::WithParamInterface<Case> {};

std::vector<Case> LiveCases() {
  std::vector<Case> cases;
  for (const Case& c : kCases)
    if (c.kind == Kind::kLive || c.kind == Kind::kManyMailbox) cases.push_back(c);
  return cases;
}

TEST_P(LiveFaultMatrixCase, LosesDoublesAndMisreportsNothing) {
  const Case c = GetParam();
  if (!Chosen(c)) GTEST_SKIP() << "not chosen by PELINOR_MATRIX_ONLY";
  SCOPED_TRACE(CaseName(c).toStdString());
  ++Figures().cases;
  m_credentials->passwords[kAnn] = kAnnPassword;
  RunLiveCase(c);
}

INSTANTIATE_TEST_SUITE_P(Live, LiveFaultMatrixCase, ::testing::ValuesIn(LiveCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           QString name = CaseName(info.param);
                           name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
                           return name.toStdString();
                         });

}  // namespace
