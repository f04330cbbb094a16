// Time and peak memory of a message that embeds itself through each of its K attachments (our
// writer's file, patched): the item opened as its preview opens it (the record, then each
// embedded message's), and its attachments saved as a save of the item saves them. The goal is
// under a second and 100 MB for K=12.
// Not a test: run it by hand.
//   pstengine_embedded_loops_benchmark [K ...]   (default: 3 12)
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "platform/Controls.h"
#include "platform/ProcessHeap.h"
#include "tests/companions/pstengine/CraftedEmbeddings.h"
#include "tests/support/BenchmarkUsage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr const char* kUsage =
    "pstengine_embedded_loops_benchmark [K ...]\n"
    "  K   attachments through which the one message embeds itself (default: 3 12)\n";

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Collects the items a folder listing sends.
class Collector : public MessageTarget {
 public:
  Collector() { RegisterWindow(); }
  ~Collector() override { UnregisterWindow(); }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg != WM_PST_ITEM || !IsPstItem(wParam, lParam)) return 0;
    const auto* header = reinterpret_cast<const CQMPropertyBag*>(lParam);
    items.push_back({header->m_nLocator1, uint32_t(header->m_nLocator2), header->m_nLocator3});
    return 0;
  }
  struct Item {
    uint64_t l1;
    uint32_t l2;
    uint64_t l3;
  };
  std::vector<Item> items;
};

}  // namespace

int main(int argc, char** argv) {
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  ConfigureProcessHeap();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::vector<int> ks;
  for (const QString& arg : app.arguments().mid(1)) ks.push_back(arg.toInt());
  if (ks.empty()) ks = {3, 12};
  QTemporaryDir dir;
  CPSTEngineLibrary engine;
  for (int k : ks) {
    const QString path = dir.filePath(QStringLiteral("self-%1.pst").arg(k));
    QString error;
    if (k < 1 || !pstengine::test::WriteSelfEmbedding(path, k, &error)) {
      std::fprintf(stderr, "K=%d: the file could not be made: %s\n", k, qPrintable(error));
      return 1;
    }
    QElapsedTimer timer;
    timer.start();
    QTreeWidget widget;
    TreeControl tree(&widget);
    QLabel label;
    StaticText status(&label);
    QProgressBar bar;
    ProgressBar progress(&bar);
    const HTREEITEM root = tree.InsertItem(path, 0, 0);
    if (engine.OpenPSTFile(path, QString(), 0) != 1) return 1;
    engine.FillAllPstFolderInTree(&tree, root, &status, &progress);
    HTREEITEM inbox = nullptr;
    for (HTREEITEM at = tree.GetChildItem(root); at && !inbox; at = tree.GetNextSiblingItem(at))
      for (HTREEITEM f = tree.GetChildItem(at); f && !inbox; f = tree.GetNextSiblingItem(f))
        if (tree.GetItemText(f) == "Inbox") inbox = f;
    Collector collector;
    engine.SetPSTParentGUI(collector.GetSafeHwnd(), HWND());
    engine.GetAllPSTItemFromFolder(inbox);
    if (collector.items.size() != 1) return 1;
    CQMMessageInfo info;
    engine.GetPSTMessageInformation(collector.items[0].l3, collector.items[0].l1, collector.items[0].l2, &info, 0);
    int depth = 0;
    const int embedded = info.GetProperties() ? pstengine::test::OpenEmbeddedRecords(engine, info, &depth) : -1;
    const int lost = info.GetProperties() ? int(info.GetProperties()->m_lstLost.size()) : -1;
    QTemporaryDir saved;
    const uint32_t files = engine.SaveAllPSTAttachments(&info, saved.path());
    engine.RelesePSTData(&info);
    engine.ClosePSTFile(path);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("K=%d: opened with %d embedded message(s) below it, %d thing(s) said lost, %u file(s) saved: "
                "%.3f s, peak RSS %.0f MB%s\n",
                k, embedded, lost, files, seconds, PeakRssMb(),
                k == 12 ? (seconds < 1 && PeakRssMb() < 100 ? " (goal met)" : " (goal NOT met)") : "");
  }
  return 0;
}
