// Items per second for open + folder fill + listing + fetching every item of a file, beside
// readpst writing every item of the same file out (readpst -j 0 -e), printed as a ratio, with
// the peak memory of both (the engine's is this process's, so give one file per run to see it
// for that file alone).
// Not a test: run it by hand.
//   pstengine_benchmark [file ...]            (default: the largest sample file)
//   pstengine_benchmark --generate F M [...]  (a file of F folders of M messages each, made by
//                                              pst_generator from the program folder)
//   pstengine_benchmark --list-only ...       (open, fill and list only, without readpst: for a
//                                              profiler)
//   pstengine_benchmark --first-listing ...   (open and fill, then the folder in the middle of the
//                                              tree and others spread over it each listed twice:
//                                              what a folder's first listing costs beside its
//                                              second, for the middle one and as medians)
//   pstengine_benchmark --readpst-limit S ... (readpst is stopped after S seconds; its rate is
//                                              then at most the items over S, reported as such)
#include "engine/PSTEngineLibrary.h"
#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"
#include "platform/ProcessHeap.h"
#include "tests/support/BenchmarkUsage.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <functional>

namespace {

struct Header {
  uint64_t l1, l3;
  uint32_t l2;
  bool marked;
};

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// This process's resident memory that is not the mapped file (heap and stacks), in MB: what a
// listing allocates, as against the file's pages it reads in place.
double AnonRssMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("RssAnon:")) return line.mid(8).trimmed().split(' ').first().toDouble() / 1024.0;
  return 0;
}

class Collector : public MessageTarget {
 public:
  Collector() { RegisterWindow(); }
  ~Collector() override { UnregisterWindow(); }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_PST_ITEM && IsPstItem(wParam, lParam)) {
      const auto* h = reinterpret_cast<const CQMPropertyBag*>(lParam);
      headers.push_back({h->m_nLocator1, h->m_nLocator3, h->m_nLocator2, h->m_bMarked == 1});
      if (headers.size() % 512 == 0) peakAnonMb = std::max(peakAnonMb, AnonRssMb());
    }
    return 0;
  }
  std::vector<Header> headers;
  double peakAnonMb = 0;  // sampled every 512 items listed
};

// Peak resident memory in MB of this process so far.
double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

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

struct Figures {
  qint64 items = 0;
  qint64 attachments = 0;
  double fill = 0, list = 0, total = 0;
  // The most anonymous memory the listing held above what was held before it, less the
  // benchmark's own list of headers; the folder listed that held the most.
  double listMb = 0;
};

// The folder tree a file is filled into, as the program's folder pane holds it.
struct FilledTree {
  QTreeWidget widget;
  TreeControl tree{&widget};
  QLabel label;
  StaticText status{&label};
  QProgressBar bar;
  ProgressBar progress{&bar};
  HTREEITEM pstItem = nullptr;
  double open = 0;  // seconds to open the file

  // Opens the file and fills the tree; false (said on stderr) where the file does not open.
  bool Fill(CPSTEngineLibrary& engine, const QString& file) {
    QElapsedTimer timer;
    timer.start();
    if (engine.OpenPSTFile(file, QString(), 0) != 1) {
      std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(file), qPrintable(engine.GetPSTErrorMessage()));
      return false;
    }
    open = timer.nsecsElapsed() / 1e9;
    pstItem = tree.InsertItem(file);
    engine.FillAllPstFolderInTree(&tree, pstItem, &status, &progress);
    return true;
  }
};

// Opens and fills, then lists the folder in the middle of the tree (in the order of the tree) twice.
bool RunFirstListing(CPSTEngineLibrary& engine, const QString& file) {
  FilledTree filled;
  QElapsedTimer timer;
  timer.start();
  if (!filled.Fill(engine, file)) return false;
  const double open = filled.open;
  const double fill = timer.nsecsElapsed() / 1e9 - open;
  TreeControl& tree = filled.tree;
  const HTREEITEM pstItem = filled.pstItem;
  std::vector<HTREEITEM> folders;
  std::function<void(HTREEITEM)> walk = [&](HTREEITEM item) {
    for (HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c)) {
      folders.push_back(c);
      walk(c);
    }
  };
  walk(pstItem);
  if (folders.empty()) return false;
  // Folders spread over the tree, the middle one first; each is listed twice in a row. One
  // folder's first listing lasts a few milliseconds: the median over several says more.
  std::vector<HTREEITEM> chosen{folders[folders.size() / 2]};
  const size_t spread = std::min<size_t>(folders.size(), 15);
  for (size_t i = 0; i < spread; ++i) {
    const HTREEITEM f = folders[i * folders.size() / spread];
    if (std::find(chosen.begin(), chosen.end(), f) == chosen.end()) chosen.push_back(f);
  }
  Collector collector;
  engine.SetPSTParentGUI(collector.GetSafeHwnd(), HWND());
  std::vector<double> firsts, seconds, ratios;
  size_t items = 0;
  long faults[2] = {0, 0};  // page faults of the middle folder's listings: pages of the file mapped
  for (const HTREEITEM folder : chosen) {
    double listings[2];
    for (int l = 0; l < 2; ++l) {
      collector.headers.clear();
      const long faultsBefore = MinorFaults();
      timer.restart();
      engine.GetAllPSTItemFromFolder(folder);
      listings[l] = timer.nsecsElapsed() / 1e9;
      if (folder == chosen.front()) faults[l] = MinorFaults() - faultsBefore;
    }
    if (folder == chosen.front()) items = collector.headers.size();
    firsts.push_back(listings[0]);
    seconds.push_back(listings[1]);
    ratios.push_back(listings[0] / listings[1]);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  engine.ClosePSTFile(file);
  std::printf("file: %s: open %.3f s, fill %.3f s; folder \"%s\" of %lld items: first listing %.4f s, second %.4f s "
              "(%.2fx; page faults %ld and %ld); median over %zu folders: first %.4f s, second %.4f s, ratio %.2fx; "
              "peak RSS %.0f MB\n",
              qPrintable(QFileInfo(file).fileName()), open, fill, qPrintable(tree.GetItemText(chosen.front())),
              qint64(items), firsts.front(), seconds.front(), ratios.front(), faults[0], faults[1], chosen.size(),
              median(firsts), median(seconds), median(ratios), PeakRssMb());
  return true;
}

bool RunEngine(CPSTEngineLibrary& engine, const QString& file, bool listOnly, Figures* f) {
  FilledTree filled;
  QElapsedTimer timer;
  timer.start();
  if (!filled.Fill(engine, file)) return false;
  TreeControl& tree = filled.tree;
  const HTREEITEM pstItem = filled.pstItem;
  f->fill = timer.nsecsElapsed() / 1e9;
  Collector collector;
  engine.SetPSTParentGUI(collector.GetSafeHwnd(), HWND());
  std::function<void(HTREEITEM)> walk = [&](HTREEITEM item) {
    for (HTREEITEM c = tree.GetChildItem(item); c; c = tree.GetNextSiblingItem(c)) {
      const double before = AnonRssMb();
      const size_t held = collector.headers.capacity();
      collector.peakAnonMb = 0;
      engine.GetAllPSTItemFromFolder(c);
      const double headersMb = double(collector.headers.capacity() - held) * sizeof(Header) / (1 << 20);
      f->listMb = std::max(f->listMb, std::max(collector.peakAnonMb, AnonRssMb()) - before - headersMb);
      walk(c);
    }
  };
  walk(pstItem);
  f->list = timer.nsecsElapsed() / 1e9;
  for (const Header& h : collector.headers) {
    if (listOnly) break;
    CQMMessageInfo info;
    engine.GetPSTMessageInformation(h.l3, h.l1, h.l2, &info, h.marked ? 1 : 0);
    if (info.GetAttachments()) f->attachments += info.GetAttachments()->GetCount();
    engine.RelesePSTData(&info);
  }
  engine.ClosePSTFile(file);
  f->total = timer.nsecsElapsed() / 1e9;
  f->items = qint64(collector.headers.size());
  return true;
}

constexpr char kUsage[] =
    "usage: pstengine_benchmark [--list-only] [--first-listing] [--readpst-limit S] [file ...]\n"
    "       pstengine_benchmark ... --generate F M ...\n"
    "Open, folder fill, listing and fetch of every item of each file, beside readpst writing every item\n"
    "out (readpst -j 0 -e), as a ratio, with the peak memory of both. Default file: the largest sample.\n"
    "  --generate F M      a file of F folders of M messages each, made by pst_generator\n"
    "  --list-only         open, fill and list only, without readpst\n"
    "  --first-listing     a folder's first listing beside its second (the middle folder, and medians)\n"
    "  --readpst-limit S   readpst is stopped after S seconds\n";

}  // namespace

int main(int argc, char** argv) {
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  ConfigureProcessHeap();  // as the program does where it starts
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QStringList files;
  QTemporaryDir generated;
  const QStringList args = app.arguments().mid(1);
  bool listOnly = false, firstListing = false;
  int readpstLimit = -1;  // seconds; -1: none
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == "--list-only") {
      listOnly = true;
    } else if (args[i] == "--first-listing") {
      firstListing = true;
    } else if (args[i] == "--readpst-limit" && i + 1 < args.size()) {
      readpstLimit = args[++i].toInt();
    } else if (args[i] == "--generate" && i + 2 < args.size()) {
      const QString folders = args[++i], messages = args[++i];
      const QString path = generated.filePath(QStringLiteral("gen-%1x%2.pst").arg(folders, messages));
      QProcess generator;
      generator.start(QCoreApplication::applicationDirPath() + "/pst_generator",
                      {path, "--folders", folders, "--messages", messages, "--no-sync"});
      if (!generator.waitForFinished(-1) || generator.exitCode() != 0) {
        std::fprintf(stderr, "pst_generator failed for %s x %s\n", qPrintable(folders), qPrintable(messages));
        return 2;
      }
      files << path;
    } else {
      files << args[i];
    }
  }
  if (files.isEmpty()) files << LargestSample();
  if (files.first().isEmpty()) {
    std::fprintf(stderr, "no sample file found\n");
    return 2;
  }
  CPSTEngineLibrary engine;
  if (!engine.IsLoaded()) return 2;
  for (const QString& file : files) {
    if (firstListing) {
      if (!RunFirstListing(engine, file)) return 1;
      continue;
    }
    Figures f;
    if (!RunEngine(engine, file, listOnly, &f)) return 1;
    if (listOnly) {
      std::printf("file: %s: %lld items, open+fill %.3f s, list %.3f s, listing memory %.1f MB (most of a folder)\n",
                  qPrintable(QFileInfo(file).fileName()), f.items, f.fill, f.list - f.fill, f.listMb);
      continue;
    }
    QTemporaryDir out;
    QElapsedTimer timer;
    timer.start();
    QProcess tool;
    // Through time(1): a child's own peak cannot be told apart from ours by getrusage.
    // A limit goes through timeout(1), which stops readpst itself (exit status 124).
    QStringList toolArgs = {"-f", "%M"};
    if (readpstLimit > 0) toolArgs << "timeout" << QString::number(readpstLimit);
    toolArgs << QStringList{"readpst", "-q", "-j", "0", "-e", "-o", out.path(), file};
    tool.start("/usr/bin/time", toolArgs);
    tool.waitForFinished(-1);
    const bool finished = !(readpstLimit > 0 && tool.exitCode() == 124);
    const double toolSeconds = timer.nsecsElapsed() / 1e9;
    const QList<QByteArray> toolLines = tool.readAllStandardError().trimmed().split('\n');
    const double toolRssMb = toolLines.isEmpty() ? 0 : toolLines.last().trimmed().toDouble() / 1024.0;
    const double ours = f.items / f.total, theirs = f.items / toolSeconds;
    std::printf("file: %s (%lld bytes)\n", qPrintable(QFileInfo(file).fileName()), QFileInfo(file).size());
    std::printf("  engine : %lld items, %lld attachments in %.3f s = %.0f items/s (open+list+fetch)\n",
                f.items, f.attachments, f.total, ours);
    std::printf("           open+fill %.3f s, list %.3f s, fetch %.3f s; listing memory %.1f MB (most of a folder)\n",
                f.fill, f.list - f.fill, f.total - f.list, f.listMb);
    std::printf("  engine peak RSS %.0f MB (this process)\n", PeakRssMb());
    if (!finished) {
      std::printf("  readpst: stopped unfinished after %.0f s: at most %.0f items/s (-j 0 -e, writes files)\n",
                  toolSeconds, theirs);
      std::printf("  ratio  : more than %.2f (engine items/s over readpst's upper bound)\n", ours / theirs);
      continue;
    }
    std::printf("  readpst: %.3f s = %.0f items/s (-j 0 -e, writes files; exit %d), peak RSS %.0f MB\n",
                toolSeconds, theirs, tool.exitCode(), toolRssMb);
    std::printf("  ratio  : %.2f (engine items/s over readpst items/s)\n", ours / theirs);
  }
  return 0;
}
