// Time and peak memory of messages whose embedded messages loop or repeat (our writer's files,
// patched): one that embeds itself through each of its K attachments, eight levels of twenty
// attachments that all name one message of the next level ("dag"), and a ring of twenty messages
// each embedding the next twenty times ("ring"). Each item is opened as its preview opens it (the
// record, then each embedded message's) and its attachments saved as a save of the item saves
// them. The goal is under a second and 100 MB for K=12, the dag and the ring.
// Not a test: run it by hand.
//   pstengine_embedded_loops_benchmark [K|dag|ring ...]   (default: 3 12 dag ring)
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
    "pstengine_embedded_loops_benchmark [K|dag|ring ...]\n"
    "  K     attachments through which the one message embeds itself\n"
    "  dag   8 levels of 20 attachments that all name one message of the next level\n"
    "  ring  20 messages in a ring, each embedding the next 20 times\n"
    "  (default: 3 12 dag ring)\n";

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
  QStringList cases = app.arguments().mid(1);
  if (cases.isEmpty()) cases = {"3", "12", "dag", "ring"};
  QTemporaryDir dir;
  CPSTEngineLibrary engine;
  for (const QString& name : cases) {
    const QString path = dir.filePath(name + ".pst");
    QString error;
    bool made = false;
    bool goal = name == "dag" || name == "ring";
    if (name == "dag" || name == "ring") {
      pstengine::test::EmbeddingPlan plan{name, {}};
      std::vector<pstengine::test::Redirect> links;
      if (name == "dag")
        pstengine::test::RepeatedLevels(8, 20, &plan, &links);
      else
        pstengine::test::Ring(20, 20, &plan, &links);
      made = pstengine::test::WriteCraftedEmbeddings(path, plan, links, &error);
    } else {
      const int k = name.toInt();
      goal = k == 12;
      made = k >= 1 && pstengine::test::WriteSelfEmbedding(path, k, &error);
    }
    if (!made) {
      std::fprintf(stderr, "%s: the file could not be made: %s\n", qPrintable(name), qPrintable(error));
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
    std::printf("%s: opened with %d embedded message(s) below it, %d thing(s) said lost, %u file(s) saved: "
                "%.3f s, peak RSS %.0f MB%s\n",
                qPrintable(name), embedded, lost, files, seconds, PeakRssMb(),
                goal ? (seconds < 1 && PeakRssMb() < 100 ? " (goal met)" : " (goal NOT met)") : "");
  }
  return 0;
}
