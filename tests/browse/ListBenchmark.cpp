// Lists the largest folder of the sample files repeatedly, once into a bare counter (the
// engine's own listing time) and once into the item list, and prints both.
//
// A second run sends many synthetic headers the same way, to show that a folder of tens of
// thousands of items lists without the list holding it up.
//
// Usage: browse_list_benchmark [repetitions] [synthetic items]
// (PELINOR_FIXTURES names the fixture folder)
//
//        browse_list_benchmark --file F [repetitions]
// lists the largest folder of F (a generated file of 100,000 items, say) as the program does:
// the item-list dialog's worker into the item list, beside the engine's own listing into a
// counter on the same thread; prints both, their ratio, when the first rows showed, what the
// list holds per row, and a date sort and a filter over the listed rows. Both listings start
// from a trimmed heap on a thread of their own; PELINOR_LIST_SORTED=1 keeps the list sorted by
// date while it fills.

#include "browse/QMItemView.h"
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "platform/Controls.h"
#include "platform/UiHooks.h"
#include "platform/Window.h"
#include "sources/DlgGetItemProgress.h"
#include "platform/ProcessHeap.h"
#include "tests/support/BenchmarkUsage.h"
#include "browse/ItemListModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QSortFilterProxyModel>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

class CountingSink : public MessageTarget {
 public:
  CountingSink() { RegisterWindow(); }
  ~CountingSink() override { UnregisterWindow(); }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_PST_ITEM && IsPstItem(wParam, lParam)) ++count;
    return 0;
  }
  int count = 0;
};

// The engine sends its items from a worker, as the item-listing dialog has it do.
qint64 ListFolder(CPSTEngineLibrary& engine, HWND target, HTREEITEM folder) {
  QEventLoop loop;
  QElapsedTimer timer;
  timer.start();
  std::thread worker([&] {
    engine.SetPSTParentGUI(target, HWND());
    engine.GetAllPSTItemFromFolder(folder);
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  return timer.nsecsElapsed();
}

// Sends the headers from a worker, one WM_PST_ITEM each, as the engine does.
qint64 SendHeaders(const std::vector<std::unique_ptr<CQMPropertyBag>>& headers, HWND target) {
  QEventLoop loop;
  QElapsedTimer timer;
  timer.start();
  std::thread worker([&] {
    for (const auto& header : headers)
      SendMessage(target, WM_PST_ITEM, 1060, reinterpret_cast<LPARAM>(header.get()));
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  return timer.nsecsElapsed();
}

std::vector<std::unique_ptr<CQMPropertyBag>> SyntheticHeaders(int count) {
  std::vector<std::unique_ptr<CQMPropertyBag>> headers;
  auto addText = [](CQMPropertyBag& bag, std::int32_t id, const QString& text) {
    bag.AddTagged(id, 0x001F, text.utf16(), static_cast<std::uint32_t>(text.size() * 2));
  };
  for (int i = 0; i < count; ++i) {
    auto bag = std::make_unique<CQMPropertyBag>();
    addText(*bag, 0x0037, QStringLiteral("Synthetic message %1").arg(i));
    addText(*bag, 0x0C1A, QStringLiteral("Sender %1").arg(i % 97));
    addText(*bag, 0x0C1F, QStringLiteral("sender%1@example.org").arg(i % 97));
    addText(*bag, 0x001A, QStringLiteral("IPM.Note"));
    const std::uint32_t flags = i % 3 == 0 ? 0x11 : 0x01;
    bag->AddTagged(0x0E07, 0x0003, &flags, 4);
    const std::uint64_t fileTime = 132000000000000000ULL + static_cast<std::uint64_t>(i) * 600000000ULL;
    bag->AddTagged(0x0E06, 0x0040, &fileTime, 8);
    bag->m_nLocator1 = static_cast<std::uint64_t>(i);
    bag->m_bMarked = i % 50 == 0;
    headers.push_back(std::move(bag));
  }
  return headers;
}

void CollectFolders(QTreeWidgetItem* item, QList<QTreeWidgetItem*>& out) {
  for (int i = 0; i < item->childCount(); ++i) {
    out << item->child(i);
    CollectFolders(item->child(i), out);
  }
}

// Processor time of this process so far (all its threads), in seconds.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor time of the calling thread so far, in seconds.
double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Page faults of this process so far that mapped a page without reading a file.
double MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_minflt);
}

// Resident memory of this process now, in bytes.
double ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
double Lowest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}
double Highest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The largest folder of one file, listed as the program lists it.
int BenchmarkFile(const QString& path, int repetitions) {
  CPSTEngineLibrary engine;
  if (!engine.IsLoaded()) {
    std::fprintf(stderr, "%s\n", qPrintable(engine.m_strLoadError));
    return 1;
  }
  QTemporaryDir temp;
  QTreeWidget treeWidget;
  TreeControl tree(&treeWidget);
  CountingSink sink;
  if (!engine.OpenPSTFile(path, temp.path(), 0)) {
    std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
    return 1;
  }
  const HTREEITEM root = tree.InsertItem(path, 0, 0);
  engine.FillAllPstFolderInTree(&tree, root, nullptr, nullptr);
  QList<QTreeWidgetItem*> folders;
  CollectFolders(reinterpret_cast<QTreeWidgetItem*>(root), folders);
  engine.SetPSTParentGUI(sink.GetSafeHwnd(), HWND());
  HTREEITEM best = nullptr;
  int bestCount = -1;
  for (QTreeWidgetItem* folder : folders) {
    sink.count = 0;
    engine.GetAllPSTItemFromFolder(reinterpret_cast<HTREEITEM>(folder));
    if (sink.count > bestCount) bestCount = sink.count, best = reinterpret_cast<HTREEITEM>(folder);
  }
  if (!best || bestCount <= 0) {
    std::fprintf(stderr, "no folder with items\n");
    return 1;
  }
  std::printf("largest folder of %s: %d items; %d repetitions\n", qPrintable(QFileInfo(path).fileName()), bestCount,
              repetitions);
  CQMItemView view;
  view.resize(900, 600);
  view.OnInitialUpdate();
  view.show();
  CQMItemList* list = view.List();
  // PELINOR_LIST_SORTED=1: the list is sorted by date while it fills, as a list whose sorting
  // was kept from the last session is.
  if (qEnvironmentVariableIntValue("PELINOR_LIST_SORTED") == 1) view.OnColumnClick(ST_ITEM_ROW::kDateTime);
  // Each repetition lists with the engine alone, then into the item list: the medians and the
  // median of the per-repetition ratios hold up on a loaded machine where means do not.
  //
  // Both start alike, as a listing in the program does: the last listing's rows are let go, what
  // was freed goes back to the system, and the listing runs on a thread of its own (a heap that
  // is still warm from the listing before costs far less than fresh pages, on a virtual machine
  // above all). The engine alone on this thread, right after its last listing, is shown beside.
  std::vector<double> engineTimes, warmTimes, listTimes, firstTimes, ratios, perRow, enginePerRow, engineCpu,
      listCpu, listWindowCpu, engineFaults, listFaults;
  for (int i = 0; i < repetitions; ++i) {
    QElapsedTimer timer;
    timer.start();
    sink.count = 0;
    engine.SetPSTParentGUI(sink.GetSafeHwnd(), HWND());
    engine.GetAllPSTItemFromFolder(best);
    warmTimes.push_back(timer.nsecsElapsed() / 1e9);

    // The engine alone, on a thread of its own, into a counter.
    list->RemoveAllRows();
    malloc_trim(0);
    int counted = 0;
    const double engineBefore = ResidentBytes();
    double cpu = ProcessCpuSeconds(), faults = MinorFaults();
    timer.restart();
    std::thread alone([&] {
      CountingSink own;
      engine.SetPSTParentGUI(own.GetSafeHwnd(), HWND());
      engine.GetAllPSTItemFromFolder(best);
      counted = own.count;
    });
    alone.join();
    engineTimes.push_back(timer.nsecsElapsed() / 1e9);
    enginePerRow.push_back((ResidentBytes() - engineBefore) / bestCount);
    engineCpu.push_back(ProcessCpuSeconds() - cpu);
    engineFaults.push_back(MinorFaults() - faults);
    if (counted != bestCount) {
      std::fprintf(stderr, "the engine listed %d items, expected %d\n", counted, bestCount);
      return 1;
    }

    // As the program does: the item-list dialog's worker into the item list.
    malloc_trim(0);  // what the last listing freed goes back to the system before it is measured
    const double before = ResidentBytes();
    qint64 firstShown = -1;
    const QMetaObject::Connection shown = QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, [&] {
      if (firstShown < 0) firstShown = timer.nsecsElapsed();
    });
    cpu = ProcessCpuSeconds();
    const double windowCpu = ThreadCpuSeconds();
    faults = MinorFaults();
    timer.restart();
    CDlgGetItemProgress dialog;
    dialog.m_pEngine = &engine;
    dialog.m_hItemListWnd = list->GetSafeHwnd();
    dialog.m_hFolderItem = best;
    RunModal(dialog);
    list->SelectFirstRow();
    QCoreApplication::processEvents();
    listTimes.push_back(timer.nsecsElapsed() / 1e9);
    listCpu.push_back(ProcessCpuSeconds() - cpu);
    listWindowCpu.push_back(ThreadCpuSeconds() - windowCpu);
    listFaults.push_back(MinorFaults() - faults);
    firstTimes.push_back(firstShown / 1e9);
    ratios.push_back(listTimes.back() / engineTimes.back());
    QObject::disconnect(shown);
    if (list->GetRowCount() != bestCount) {
      std::fprintf(stderr, "the list holds %d rows, expected %d\n", list->GetRowCount(), bestCount);
      return 1;
    }
    perRow.push_back((ResidentBytes() - before) / bestCount);
  }
  const double engineS = Median(engineTimes), listS = Median(listTimes);
  std::printf("engine's own listing:  %8.3f s (median; %.3f-%.3f; on this thread, warm: %.3f)\n", engineS,
              Lowest(engineTimes), Highest(engineTimes), Median(warmTimes));
  std::printf("into the item list:    %8.3f s (median; %.3f-%.3f; first rows shown after %.3f s)\n", listS,
              Lowest(listTimes), Highest(listTimes), Median(firstTimes));
  std::printf("ratio list/engine:     %8.2f (of the medians; median of the repetitions' ratios %.2f, %.2f-%.2f)\n",
              listS / engineS, Median(ratios), Lowest(ratios), Highest(ratios));
  std::printf("processor time:        %8.3f s the engine's listing, %.3f s into the item list (medians; all "
              "threads; ratio %.2f)\n",
              Median(engineCpu), Median(listCpu), Median(listCpu) / Median(engineCpu));
  std::printf("                       %8.3f s of it on the list's thread (median)\n", Median(listWindowCpu));
  std::printf("page faults:           %8.0f the engine's listing, %.0f into the item list (medians)\n",
              Median(engineFaults), Median(listFaults));
  std::printf("list memory per row:   %8.0f bytes (median resident growth over a listing; the engine's own "
              "listing: %.0f)\n",
              Median(perRow), Median(enginePerRow));
  QElapsedTimer timer;
  timer.start();
  view.OnColumnClick(ST_ITEM_ROW::kDateTime);
  QCoreApplication::processEvents();
  const double sortS = timer.nsecsElapsed() / 1e9;
  timer.restart();
  list->Proxy()->SetColumnFilter(ST_ITEM_ROW::kSubject, QStringLiteral("7"));
  QCoreApplication::processEvents();
  const double filterS = timer.nsecsElapsed() / 1e9;
  std::printf("date sort %.3f s, subject filter %.3f s (%d rows pass)\n", sortS, filterS, list->GetRowCount());
  engine.CloseAllPSTFile();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: browse_list_benchmark [repetitions] [synthetic items]\n"
      "       browse_list_benchmark --file F [repetitions]\n"
      "Lists the largest folder of the sample files (PELINOR_FIXTURES) into a counter and into the item\n"
      "list, then many synthetic headers. With --file: the largest folder of F as the item-list dialog\n"
      "lists it, beside the engine's own listing, with their ratio and what the list holds per row\n"
      "(PELINOR_LIST_SORTED=1 keeps the list sorted by date while it fills).\n";
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  ConfigureProcessHeap();  // as the program does where it starts
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The item view keeps its column layout in the settings: keep the user's out of it.
  QTemporaryDir settingsDir;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
  if (argc > 2 && QByteArray(argv[1]) == "--file")
    return BenchmarkFile(QString::fromLocal8Bit(argv[2]), argc > 3 ? std::max(1, atoi(argv[3])) : 3);
  const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  QString fixtures = qEnvironmentVariable("PELINOR_FIXTURES");
  if (fixtures.isEmpty()) fixtures = QStringLiteral(PELINOR_DEFAULT_FIXTURES);
  const QDir pstDir(fixtures + "/pst");
  const QStringList files = pstDir.entryList({"*.pst", "*.ost"}, QDir::Files, QDir::Name);
  if (files.isEmpty()) {
    std::fprintf(stderr, "no sample files in %s\n", qPrintable(pstDir.path()));
    return 1;
  }

  CPSTEngineLibrary engine;
  if (!engine.IsLoaded()) {
    std::fprintf(stderr, "%s\n", qPrintable(engine.m_strLoadError));
    return 1;
  }
  QTemporaryDir temp;
  QTreeWidget treeWidget;
  TreeControl tree(&treeWidget);
  CountingSink sink;

  // Find the folder with the most items.
  QString bestFile;
  HTREEITEM bestFolder = nullptr;
  int bestCount = -1;
  for (const QString& name : files) {
    const QString path = pstDir.filePath(name);
    if (!engine.OpenPSTFile(path, temp.path(), 0)) continue;
    const HTREEITEM root = tree.InsertItem(path, 0, 0);
    engine.FillAllPstFolderInTree(&tree, root, nullptr, nullptr);
    QList<QTreeWidgetItem*> folders;
    CollectFolders(reinterpret_cast<QTreeWidgetItem*>(root), folders);
    for (QTreeWidgetItem* folder : folders) {
      sink.count = 0;
      engine.SelectedPSTFile(path);
      ListFolder(engine, sink.GetSafeHwnd(), reinterpret_cast<HTREEITEM>(folder));
      if (sink.count > bestCount) {
        bestCount = sink.count;
        bestFolder = reinterpret_cast<HTREEITEM>(folder);
        bestFile = path;
      }
    }
  }
  if (!bestFolder || bestCount <= 0) {
    std::fprintf(stderr, "no folder with items\n");
    return 1;
  }
  std::printf("largest folder: \"%s\" in %s, %d items; %d repetitions\n",
              qPrintable(tree.GetItemText(bestFolder)), qPrintable(QFileInfo(bestFile).fileName()),
              bestCount, repetitions);

  CQMItemView view;
  view.resize(900, 600);
  view.OnInitialUpdate();
  view.show();
  CQMItemList* list = view.List();
  engine.SelectedPSTFile(bestFile);

  qint64 engineNs = 0, listNs = 0;
  for (int i = 0; i < repetitions; ++i) {
    engineNs += ListFolder(engine, sink.GetSafeHwnd(), bestFolder);

    QElapsedTimer timer;
    timer.start();
    list->RemoveAllRows();
    ListFolder(engine, list->GetSafeHwnd(), bestFolder);
    list->SelectFirstRow();
    QCoreApplication::processEvents();  // the list paints its first page
    listNs += timer.nsecsElapsed();
    if (list->GetRowCount() != bestCount) {
      std::fprintf(stderr, "the list holds %d rows, expected %d\n", list->GetRowCount(), bestCount);
      return 1;
    }
  }
  const double engineMs = engineNs / 1e6 / repetitions, listMs = listNs / 1e6 / repetitions;
  std::printf("engine alone:      %9.3f ms per listing (%.2f us per item)\n", engineMs,
              engineMs * 1000 / bestCount);
  std::printf("into the item list:%9.3f ms per listing (%.2f us per item)\n", listMs,
              listMs * 1000 / bestCount);
  std::printf("item list adds:    %9.3f ms per listing (%+.1f %%)\n", listMs - engineMs,
              engineMs > 0 ? (listMs - engineMs) * 100 / engineMs : 0.0);
  engine.CloseAllPSTFile();

  const int synthetic = argc > 2 ? std::max(1, atoi(argv[2])) : 50000;
  const auto headers = SyntheticHeaders(synthetic);
  const qint64 sinkNs = SendHeaders(headers, sink.GetSafeHwnd());
  QElapsedTimer timer;
  timer.start();
  list->RemoveAllRows();
  SendHeaders(headers, list->GetSafeHwnd());
  list->SelectFirstRow();
  QCoreApplication::processEvents();
  const qint64 syntheticListNs = timer.nsecsElapsed();
  timer.restart();
  view.OnColumnClick(ST_ITEM_ROW::kDateTime);
  QCoreApplication::processEvents();
  const qint64 sortNs = timer.nsecsElapsed();
  // The list's own work, without the thread hand-over.
  list->SortByColumn(-1, true);
  list->RemoveAllRows();
  timer.restart();
  for (const auto& header : headers) list->OnPstItem(1060, reinterpret_cast<LPARAM>(header.get()));
  list->SelectFirstRow();
  const qint64 directNs = timer.nsecsElapsed();
  QCoreApplication::processEvents();
  std::printf("%d synthetic headers sent from a worker: %.1f ms into a counter, %.1f ms into the "
              "item list (the list's own work, called directly: %.1f ms); date sort %.1f ms "
              "(%d rows)\n",
              synthetic, sinkNs / 1e6, syntheticListNs / 1e6, directNs / 1e6, sortNs / 1e6,
              list->GetRowCount());
  return 0;
}
