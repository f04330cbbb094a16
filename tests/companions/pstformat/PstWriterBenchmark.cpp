// Benchmark of the PST writer: 100,000 messages in one folder and 1,000 folders, each file read
// back through libpff. Reports messages written per second and the file size against the payload.
// Then the same messages into one folder flushed only at the end and flushed every 1,000 messages:
// frequent flushes should cost at most 1.3 times the time and 1.05 times the file size. Last, the
// same number of messages added to a copy of the first file once it is opened again, with the same
// flushes: appending should be no slower per message than writing a new file. With --rounds R the
// new file flushed every 1,000 and the append are run R times side by side and compared in total.
// With --threads T (default 8; 0: skip) the N messages of the first file are also written by T
// threads sharing the writer, flushed every 1,000 messages. The peak memory of these two writings
// is printed, with what the heap held in use and free at each peak.
//
//   pst_writer_benchmark [--messages N] [--folders F] [--per-folder M] [--flush-messages K] [--dir D]
//                        [--rounds R] [--threads T] [--no-read-back]   (times only, without reading the files back)

#include "PstFileChecker.h"
#include "PstReadBack.h"
#include "PstSampleContent.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "tests/support/BenchmarkUsage.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/ProcessCpu.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace pelinor::pst;

namespace {

struct Result {
  long long messages = 0;
  long long payload = 0;
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of the process
  unsigned long long fileSize = 0;
};

bool g_readBack = true;

bool Report(const char* name, const QString& file, const Result& r, long long expectedMessages, int expectedFolders) {
  if (!g_readBack) {
    std::printf("%-22s %8lld messages in %6.2f s = %8.0f messages/s (cpu %6.2f s); file %10llu bytes\n", name, r.messages,
                r.seconds, r.seconds > 0 ? r.messages / r.seconds : 0.0, r.cpuSeconds, r.fileSize);
    return true;
  }
  QElapsedTimer timer;
  timer.start();
  QString error;
  const auto counts = readback::CountMessages(file, &error);
  long long total = 0;
  int folders = 0;
  for (const auto& [path, n] : counts) {
    total += n;
    if (path.startsWith(QStringLiteral("Top of Personal Folders/"))) ++folders;
  }
  const QStringList problems = checker::CheckFile(file);
  for (const QString& p : problems) std::printf("  structure: %s\n", qPrintable(p));
  const bool ok = error.isEmpty() && problems.isEmpty() && total == expectedMessages && folders >= expectedFolders;
  std::printf("%-22s %8lld messages in %6.2f s = %8.0f messages/s; file %10llu bytes, payload %10lld bytes, "
              "file/payload %.2f; read back %s (%lld messages, %d folders, %.2f s)\n",
              name, r.messages, r.seconds, r.seconds > 0 ? r.messages / r.seconds : 0.0, r.fileSize, r.payload,
              r.payload ? double(r.fileSize) / double(r.payload) : 0.0, ok ? "ok" : "FAILED", total, folders,
              timer.elapsed() / 1000.0);
  if (!error.isEmpty()) std::printf("  %s\n", qPrintable(error));
  return ok;
}

// One timed run: a new file with an Inbox that fill() writes into, then closed. r gets the time,
// CPU and file size; fill adds the payload and says whether every message went in.
bool TimedRun(const QString& file, int messages, Result* r, const std::function<bool(PstWriter&, std::uint32_t)>& fill) {
  ::sync();  // each timed run starts without the write-back of the one before
  PstWriter writer;
  writer.SetSyncOnFlush(false);
  QString error;
  QElapsedTimer timer;
  timer.start();
  const double cpu = ProcessCpuSeconds();
  if (!writer.Create(file, QStringLiteral("Benchmark"), QString(), &error)) return std::printf("%s\n", qPrintable(error)), false;
  const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Inbox")}, {QStringLiteral("IPF.Note")}, &error);
  const bool filled = fill(writer, folder);
  if (!writer.Close(&error)) return std::printf("%s\n", qPrintable(error)), false;
  r->seconds = timer.elapsed() / 1000.0;
  r->cpuSeconds = ProcessCpuSeconds() - cpu;
  r->messages = messages;
  r->fileSize = writer.FileSize();
  return filled;
}

// Messages into one folder, flushed every `flushEvery` messages (0: only when closing).
bool WriteOneFolder(const QString& file, int messages, int flushEvery, const sample::Options& options, Result* r) {
  return TimedRun(file, messages, r, [&](PstWriter& writer, std::uint32_t folder) {
    QString error;
    for (int i = 0; i < messages; ++i) {
      const PstMessage m = sample::MakeMessage(0, i, options);
      r->payload += m.PayloadSize();
      if (!writer.AppendMessage(folder, m, &error)) return std::printf("%s\n", qPrintable(error)), false;
      if (flushEvery > 0 && i % flushEvery == flushEvery - 1 && !writer.Flush(&error)) return std::printf("%s\n", qPrintable(error)), false;
    }
    return true;
  });
}

// Messages into one folder from several threads sharing the writer, each making its own; the
// thread that appends each 1,000th message flushes.
bool WriteFromThreads(const QString& file, int messages, int threads, const sample::Options& options, Result* r) {
  return TimedRun(file, messages, r, [&](PstWriter& writer, std::uint32_t folder) {
    std::atomic<int> next{0}, failures{0};
    std::atomic<long long> payload{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&] {
        QString threadError;
        for (int i = next++; i < messages; i = next++) {
          const PstMessage m = sample::MakeMessage(0, i, options);
          payload += m.PayloadSize();
          if (!writer.AppendMessage(folder, m, &threadError) || (i % 1000 == 999 && !writer.Flush(&threadError))) {
            if (failures++ == 0) std::printf("%s\n", qPrintable(threadError));
          }
        }
      });
    for (std::thread& w : workers) w.join();
    r->payload = payload;
    return failures == 0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: pst_writer_benchmark [--messages N] [--folders F] [--per-folder M] [--flush-messages K] [--dir D]\n"
      "                            [--rounds R] [--threads T] [--no-read-back]\n"
      "Writes N messages into one folder and F folders of M messages (each flushed every 10,000, its peak\n"
      "memory printed), reads them back through libpff (not with --no-read-back), then compares flushing\n"
      "at the end with flushing every K messages, appending with writing anew (R rounds) and T threads\n"
      "sharing the writer (0: not run).\n";
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // results show as they come
  int messages = 100000, folders = 1000, perFolder = 10, flushMessages = 160000, rounds = 1, threads = 8;
  QString dir;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QLatin1String("--messages")) messages = args[++i].toInt();
    else if (args[i] == QLatin1String("--folders")) folders = args[++i].toInt();
    else if (args[i] == QLatin1String("--per-folder")) perFolder = args[++i].toInt();
    else if (args[i] == QLatin1String("--flush-messages")) flushMessages = args[++i].toInt();
    else if (args[i] == QLatin1String("--dir")) dir = args[++i];
    else if (args[i] == QLatin1String("--rounds")) rounds = std::max(1, args[++i].toInt());
    else if (args[i] == QLatin1String("--threads")) threads = std::max(0, args[++i].toInt());
  }
  for (const QString& a : args)
    if (a == QLatin1String("--no-read-back")) g_readBack = false;
  QTemporaryDir temp;
  if (dir.isEmpty()) dir = temp.path();
  sample::Options options;
  bool ok = true;

  {
    const QString file = QDir(dir).filePath(QStringLiteral("one-folder.pst"));
    Result r;
    const double rssBefore = ResidentMb();
    PeakMemorySampler sampler;
    if (!WriteOneFolder(file, messages, 10000, options, &r)) return 1;
    const PeakMemory peak = sampler.Stop();
    std::printf("one folder, flushed every 10,000: peak RSS %.0f MB (%.0f MB before); the heap then held %.0f MB in use and "
                "%.0f MB free\n",
                peak.rssMb, rssBefore, peak.heapInUseMb, peak.heapFreeMb);
    ok = Report("one folder", file, r, messages, 1) && ok;
    QFile::remove(file);
    if (threads > 0) {
      Result shared;
      PeakMemorySampler threadsSampler;
      if (!WriteFromThreads(file, messages, threads, options, &shared)) return 1;
      const PeakMemory threadsPeak = threadsSampler.Stop();
      std::printf("one folder, %d threads, flushed every 1,000: peak RSS %.0f MB; the heap then held %.0f MB in use and "
                  "%.0f MB free\n",
                  threads, threadsPeak.rssMb, threadsPeak.heapInUseMb, threadsPeak.heapFreeMb);
      const QByteArray name = QStringLiteral("one folder, %1 threads").arg(threads).toUtf8();
      ok = Report(name.constData(), file, shared, messages, 1) && ok;
      QFile::remove(file);
    }
  }
  {
    const QString file = QDir(dir).filePath(QStringLiteral("many-folders.pst"));
    PstWriter writer;
    writer.SetSyncOnFlush(false);
    QString error;
    Result r;
    QElapsedTimer timer;
    timer.start();
    const double rssBefore = ResidentMb();
    PeakMemorySampler sampler;
    if (!writer.Create(file, QStringLiteral("Benchmark"), QString(), &error)) return std::printf("%s\n", qPrintable(error)), 1;
    long long written = 0;
    for (int f = 0; f < folders; ++f) {
      const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Ordner %1").arg(f / 100), QStringLiteral("Unterordner %1").arg(f)},
                                                                {QStringLiteral("IPF.Note"), QStringLiteral("IPF.Note")}, &error);
      for (int i = 0; i < perFolder; ++i) {
        const PstMessage m = sample::MakeMessage(f, i, options);
        r.payload += m.PayloadSize();
        if (!writer.AppendMessage(folder, m, &error)) return std::printf("%s\n", qPrintable(error)), 1;
        if (++written % 10000 == 0 && !writer.Flush(&error)) return std::printf("%s\n", qPrintable(error)), 1;
      }
    }
    if (!writer.Close(&error)) return std::printf("%s\n", qPrintable(error)), 1;
    const PeakMemory peak = sampler.Stop();
    std::printf("%d folders of %d, flushed every 10,000: peak RSS %.0f MB (%.0f MB before); the heap then held %.0f MB in "
                "use and %.0f MB free\n",
                folders, perFolder, peak.rssMb, rssBefore, peak.heapInUseMb, peak.heapFreeMb);
    r.seconds = timer.elapsed() / 1000.0;
    r.messages = static_cast<long long>(folders) * perFolder;
    r.fileSize = writer.FileSize();
    ok = Report("many folders", file, r, r.messages, folders) && ok;
  }
  if (flushMessages > 0) {
    Result once;
    const QString fileOnce = QDir(dir).filePath(QStringLiteral("flush-once.pst"));
    const QString fileOften = QDir(dir).filePath(QStringLiteral("flush-often.pst"));
    const QString fileAppend = QDir(dir).filePath(QStringLiteral("appended.pst"));
    if (!WriteOneFolder(fileOnce, flushMessages, 0, options, &once)) return 1;
    ok = Report("flushed at the end", fileOnce, once, flushMessages, 1) && ok;

    double newSeconds = 0, appendSeconds = 0, newCpu = 0, appendCpu = 0;
    for (int round = 1; round <= rounds; ++round) {
      if (rounds > 1) std::printf("round %d of %d\n", round, rounds);
      Result often;
      if (!WriteOneFolder(fileOften, flushMessages, 1000, options, &often)) return 1;
      ok = Report("flushed every 1,000", fileOften, often, flushMessages, 1) && ok;
      const double timeRatio = once.seconds > 0 ? often.seconds / once.seconds : 0;
      const double sizeRatio = once.fileSize ? double(often.fileSize) / double(once.fileSize) : 0;
      const bool linear = timeRatio <= 1.3 && sizeRatio <= 1.05;
      std::printf("flush every 1,000 against once: time x%.2f (limit 1.30), size x%.3f (limit 1.050): %s\n", timeRatio, sizeRatio,
                  linear ? "ok" : "OVER");
      ok = linear && ok;
      QFile::remove(fileOften);

      // The same number of messages added to a copy of the file flushed once, opened again.
      QFile::remove(fileAppend);
      if (!QFile::copy(fileOnce, fileAppend)) return std::printf("cannot copy %s\n", qPrintable(fileOnce)), 1;
      ::sync();  // the copy's write-back is no part of the append
      Result append;
      {
        PstWriter writer;
        writer.SetSyncOnFlush(false);
        QString error;
        QElapsedTimer timer;
        timer.start();
        const double cpu = ProcessCpuSeconds();
        if (!writer.Open(fileAppend, QString(), &error)) return std::printf("%s\n", qPrintable(error)), 1;
        const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Inbox")}, {}, &error);
        for (int i = 0; i < flushMessages; ++i) {
          const PstMessage m = sample::MakeMessage(1, i, options);
          append.payload += m.PayloadSize();
          if (!writer.AppendMessage(folder, m, &error)) return std::printf("%s\n", qPrintable(error)), 1;
          if (i % 1000 == 999 && !writer.Flush(&error)) return std::printf("%s\n", qPrintable(error)), 1;
        }
        if (!writer.Close(&error)) return std::printf("%s\n", qPrintable(error)), 1;
        append.seconds = timer.elapsed() / 1000.0;
        append.cpuSeconds = ProcessCpuSeconds() - cpu;
        append.messages = flushMessages;
        append.fileSize = writer.FileSize();
      }
      ok = Report("appended to it", fileAppend, append, 2LL * flushMessages, 1) && ok;
      QFile::remove(fileAppend);
      std::printf("appending against a new file: %.0f against %.0f messages/s\n", append.messages / std::max(append.seconds, 1e-9),
                  often.messages / std::max(often.seconds, 1e-9));
      newSeconds += often.seconds;
      appendSeconds += append.seconds;
      newCpu += often.cpuSeconds;
      appendCpu += append.cpuSeconds;
    }
    const bool appendFast = appendSeconds <= newSeconds;
    std::printf("appending against a new file, %d round(s): %.0f against %.0f messages/s (cpu %.2f against %.2f s): %s\n", rounds,
                rounds * double(flushMessages) / std::max(appendSeconds, 1e-9),
                rounds * double(flushMessages) / std::max(newSeconds, 1e-9), appendCpu, newCpu, appendFast ? "ok" : "SLOWER");
    ok = appendFast && ok;
    QFile::remove(fileOnce);
  }
  return ok ? 0 : 1;
}
