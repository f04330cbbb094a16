// Time and memory of one message with many one-byte attachments, as the attachment tab meets
// it: fetching the message and listing its attachments, then saving them all from the tab
// (through the wait dialog, as a user's Save does), and opening the message as a message file
// (the list's Open). Not a test: run it by hand.
//   attachments_benchmark [attachments]    (default 20000; the file is made by our PST writer)
#include "browse/ItemOpener.h"
#include "browse/preview/AttachmentSource.h"
#include "browse/preview/DlgPriviewAttachment.h"
#include "browse/preview/QMPriviewAttach.h"
#include "engine/MailLibrary.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/QMRecords.h"
#include "tests/companions/pstengine/EngineTestSupport.h"
#include "tests/support/BenchmarkUsage.h"
#include "tests/support/ManyAttachmentsPst.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/ScriptedUiHooks.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

using namespace pstengine::test;

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: attachments_benchmark [attachments]\n"
      "Writes one message with that many one-byte attachments (default 20000), then times fetching\n"
      "and listing them in the attachment tab, saving them all from it and opening the message as\n"
      "a message file, with memory.\n";
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int attachments = argc > 1 ? std::atoi(argv[1]) : 20000;
  QTemporaryDir work;
  const QString path = work.filePath(QStringLiteral("attachments.pst"));
  QString error;
  if (!pelinor::test::WriteManyAttachmentsPst(path, attachments, QStringLiteral("Attachment.txt"),
                                              [](int i) { return QByteArray(1, char('a' + i % 26)); }, &error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  if (!Engine().IsLoaded()) {
    std::fprintf(stderr, "%s\n", qPrintable(Engine().m_strLoadError));
    return 1;
  }
  FolderTree tree;
  const HTREEITEM pstItem = tree.AddPst(path);
  if (Engine().OpenPSTFile(path, QString(), 0) != 1) return 1;
  Engine().SetPSTParentGUI(HWND(), HWND());
  Engine().FillAllPstFolderInTree(&tree.tree, pstItem, &tree.status, &tree.progress);
  SelectedItemLocators selected;
  bool found = false;
  for (HTREEITEM folder : tree.FolderPaths(pstItem))
    for (const MessageCollector::Item& item : ListFolder(folder))
      if (!found) {
        selected = {item.locator1, item.locator2, item.locator3, std::uint8_t(item.marked ? 1 : 0)};
        found = true;
      }
  if (!found) return 1;
  const double before = ResidentMb();
  PeakMemorySampler listSampler;

  EngineAttachmentSource source([] { return &Engine(); }, [&](SelectedItemLocators& row) {
    row = selected;
    return true;
  });
  CDlgPriviewAttachment page;
  page.Grid()->SetAttachmentSource(&source);
  QElapsedTimer timer;
  timer.start();
  {
    std::unique_ptr<CQMMessageInfo> record = source.FetchSelectedMessage();
    if (!record) return 1;
    page.FillAttachments(record.get());
    source.ReleaseMessage(record.get());
  }
  const double listSeconds = timer.nsecsElapsed() / 1e9;
  const double afterList = ResidentMb();
  const PeakMemory listPeak = listSampler.Stop();
  std::printf("%d attachments: listed %d rows in %.2f s (memory %.0f -> %.0f MB, peak %.0f MB, heap in use %.0f MB)\n",
              attachments, page.Grid()->GetRowCount(), listSeconds, before, afterList, listPeak.rssMb,
              listPeak.heapInUseMb);
  std::fflush(stdout);
  PeakMemorySampler sampler;

  auto& hooks = pelinor::test::TestUiHooks();
  SetUiHooks(&hooks);
  const QString target = work.filePath(QStringLiteral("saved"));
  QDir().mkpath(target);
  page.Grid()->SelectAllRows();
  hooks.QueueFolder(target);
  hooks.QueueMessageBoxAnswer(IDOK);
  timer.restart();
  page.Grid()->SaveSelectedAttachments();
  const double saveSeconds = timer.nsecsElapsed() / 1e9;
  const PeakMemory peak = sampler.Stop();
  const qsizetype saved = QDir(target).entryList(QDir::Files).size();
  std::printf("saved %lld files in %.2f s; peak memory %.0f MB (heap in use %.0f MB)\n",
              static_cast<long long>(saved), saveSeconds, peak.rssMb, peak.heapInUseMb);
  std::printf("report: %s\n", qPrintable(hooks.MessageTexts().value(0)));
  std::fflush(stdout);

  // Open as a message file, as the item list's Open does: the opener is answered by the hooks.
  CMailLibrary mail;
  mail.OpenPSTSession(error);
  ST_ITEM_ROW row;
  row.m_nLocator1 = selected.locator1;
  row.m_nLocator2 = std::int32_t(selected.locator2);
  row.m_nLocator3 = selected.locator3;
  row.m_nMarker = std::int8_t(selected.marker);
  PeakMemorySampler openSampler;
  timer.restart();
  const QString opened = OpenItemOfRow(&Engine(), &mail, &row, kOpenItemFolder);
  const double openSeconds = timer.nsecsElapsed() / 1e9;
  const PeakMemory openPeak = openSampler.Stop();
  std::printf("opened as %s in %.2f s; peak memory %.0f MB (heap in use %.0f MB)\n",
              opened.isEmpty() ? "nothing" : "a message file", openSeconds, openPeak.rssMb, openPeak.heapInUseMb);
  return saved == attachments && !opened.isEmpty() ? 0 : 2;
}
