// Items per second for open + folder fill + listing + fetching every item of a file, beside
// libpff's export tool on the same file. Not a test: run it by hand.
//   pstengine_benchmark [file]   (default: the largest sample file)
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <functional>

namespace {

struct Header {
  uint64_t l1, l3;
  uint32_t l2;
  bool marked;
};

class Collector : public MessageTarget {
 public:
  Collector() { RegisterWindow(); }
  ~Collector() override { UnregisterWindow(); }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_PST_ITEM && IsPstItem(wParam, lParam)) {
      const auto* h = reinterpret_cast<const CQMPropertyBag*>(lParam);
      headers.push_back({h->m_nLocator1, h->m_nLocator3, h->m_nLocator2, h->m_bMarked == 1});
    }
    return 0;
  }
  std::vector<Header> headers;
};

QString LargestSample() {
  QString dir = qEnvironmentVariable("PELINOR_FIXTURES");
  if (dir.isEmpty()) dir = QStringLiteral(PELINOR_DEFAULT_FIXTURES);
  QString best;
  qint64 bestSize = -1;
  QDirIterator it(dir + "/pst", {"*.pst", "*.ost"}, QDir::Files);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    if (info.size() > bestSize) bestSize = info.size(), best = info.filePath();
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QString file = argc > 1 ? QString::fromLocal8Bit(argv[1]) : LargestSample();
  if (file.isEmpty()) {
    std::fprintf(stderr, "no sample file found\n");
    return 2;
  }
  CPSTEngineLibrary engine;
  if (!engine.IsLoaded()) return 2;

  QTreeWidget widget;
  TreeControl tree(&widget);
  QLabel label;
  StaticText status(&label);
  QProgressBar bar;
  ProgressBar progress(&bar);

  QElapsedTimer timer;
  timer.start();
  if (engine.OpenPSTFile(file, QString(), 0) != 1) {
    std::fprintf(stderr, "cannot open %s:\n%s\n", qPrintable(file),
                 qPrintable(engine.GetPSTErrorMessage()));
    return 1;
  }
  const HTREEITEM pstItem = tree.InsertItem(file);
  engine.FillAllPstFolderInTree(&tree, pstItem, &status, &progress);
  const double fillSeconds = timer.nsecsElapsed() / 1e9;
  Collector collector;
  engine.SetPSTParentGUI(collector.GetSafeHwnd(), HWND());
  std::function<void(HTREEITEM)> walk = [&](HTREEITEM item) {
    for (HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c)) {
      engine.GetAllPSTItemFromFolder(c);
      walk(c);
    }
  };
  walk(pstItem);
  const double listSeconds = timer.nsecsElapsed() / 1e9;
  qint64 attachments = 0;
  for (const Header& h : collector.headers) {
    CQMMessageInfo info;
    engine.GetPSTMessageInformation(h.l3, h.l1, h.l2, &info, h.marked ? 1 : 0);
    if (info.GetAttachments()) attachments += info.GetAttachments()->GetCount();
    engine.RelesePSTData(&info);
  }
  engine.ClosePSTFile(file);
  const double engineSeconds = timer.nsecsElapsed() / 1e9;
  const auto items = qint64(collector.headers.size());

  QTemporaryDir out;
  timer.restart();
  QProcess tool;
  tool.start("pffexport", {"-q", "-m", "items", "-t", out.path() + "/x", file});
  tool.waitForFinished(-1);
  const double toolSeconds = timer.nsecsElapsed() / 1e9;

  std::printf("file: %s (%lld bytes)\n", qPrintable(file), QFileInfo(file).size());
  std::printf("engine   : %lld items, %lld attachments in %.3f s = %.0f items/s (open+list+fetch)\n",
              items, attachments, engineSeconds, items / engineSeconds);
  std::printf("           open+fill %.3f s, list %.3f s, fetch %.3f s\n", fillSeconds,
              listSeconds - fillSeconds, engineSeconds - listSeconds);
  std::printf("pffexport: %.3f s = %.0f items/s (-m items, writes files; exit %d)\n", toolSeconds,
              items / toolSeconds, tool.exitCode());
  return 0;
}
