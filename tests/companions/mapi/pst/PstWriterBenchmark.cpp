// Benchmark of the PST writer: 100,000 messages in one folder and 1,000 folders, each file read
// back through libpff. Reports messages written per second and the file size against the payload.
//
//   pst_writer_benchmark [--messages N] [--folders F] [--per-folder M] [--dir D]

#include "PstFileChecker.h"
#include "PstReadBack.h"
#include "PstSampleContent.h"
#include "companions/mapi/pst/PstWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

using namespace pelinor::pst;

namespace {

// The figures of one scenario. Payload is the sum of the messages' PayloadSize, and seconds covers
// Create through Close.
struct Result {
  long long messages = 0;
  long long payload = 0;
  double seconds = 0;
  unsigned long long fileSize = 0;
};

// Reads the file back through CountMessages and checks its structure, timing the read-back
// separately from the write. The scenario passes only when neither step reports a problem, the
// message total matches exactly and at least expectedFolders paths lie under "Top of Personal
// Folders/".
bool Report(const char* name, const QString& file, const Result& r, long long expectedMessages, int expectedFolders) {
  QElapsedTimer timer;
  timer.start();
  QString error;
  const auto counts = readback::CountMessages(file, &error);
  long long total = 0;
  int folders = 0;
  for (const auto& [path, n] : counts) {
    total += n;
    // Every counted path under the root is included, so the check is a lower bound rather than an
    // exact count.
    if (path.startsWith(QStringLiteral("Top of Personal Folders/"))) ++folders;
  }
  const QStringList problems = checker::CheckFile(file);
  for (const QString& p : problems) std::printf("  structure: %s\n", qPrintable(p));
  const bool ok = error.isEmpty() && problems.isEmpty() && total == expectedMessages && folders >= expectedFolders;
  // Zero seconds or zero payload prints 0 instead of dividing. For example, 100000 messages
  // written in 4 s prints 25000 messages/s.
  std::printf("%-22s %8lld messages in %6.2f s = %8.0f messages/s; file %10llu bytes, payload %10lld bytes, "
              "file/payload %.2f; read back %s (%lld messages, %d folders, %.2f s)\n",
              name, r.messages, r.seconds, r.seconds > 0 ? r.messages / r.seconds : 0.0, r.fileSize, r.payload,
              r.payload ? double(r.fileSize) / double(r.payload) : 0.0, ok ? "ok" : "FAILED", total, folders,
              timer.elapsed() / 1000.0);
  if (!error.isEmpty()) std::printf("  %s\n", qPrintable(error));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int messages = 100000, folders = 1000, perFolder = 10;
  QString dir;
  const QStringList args = app.arguments();
  // An option is read only when a value follows it. Anything else, including a trailing flag, is
  // skipped. A value that is not a number becomes 0.
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QLatin1String("--messages")) messages = args[++i].toInt();
    else if (args[i] == QLatin1String("--folders")) folders = args[++i].toInt();
    else if (args[i] == QLatin1String("--per-folder")) perFolder = args[++i].toInt();
    else if (args[i] == QLatin1String("--dir")) dir = args[++i];
  }
  // The temporary folder is deleted at exit, so the files survive only when --dir is given.
  QTemporaryDir temp;
  if (dir.isEmpty()) dir = temp.path();
  sample::Options options;
  bool ok = true;

  {
    const QString file = QDir(dir).filePath(QStringLiteral("one-folder.pst"));
    PstWriter writer;
    writer.SetSyncOnFlush(false);
    QString error;
    Result r;
    QElapsedTimer timer;
    timer.start();
    // The comma operator prints the error and then exits with 1.
    if (!writer.Create(file, QStringLiteral("Benchmark"), QString(), &error)) return std::printf("%s\n", qPrintable(error)), 1;
    const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Inbox")}, {QStringLiteral("IPF.Note")}, &error);
    for (int i = 0; i < messages; ++i) {
      const PstMessage m = sample::MakeMessage(0, i, options);
      r.payload += m.PayloadSize();
      if (!writer.AppendMessage(folder, m, &error)) return std::printf("%s\n", qPrintable(error)), 1;
      // The writer flushes after every 10,000 messages, at i = 9999, 19999 and so on. The default
      // 100,000 messages therefore give ten flushes.
      if (i % 10000 == 9999 && !writer.Flush(&error)) return std::printf("%s\n", qPrintable(error)), 1;
    }
    if (!writer.Close(&error)) return std::printf("%s\n", qPrintable(error)), 1;
    r.seconds = timer.elapsed() / 1000.0;
    r.messages = messages;
    r.fileSize = writer.FileSize();
    // Report is called before "&& ok", so it still runs after an earlier failure.
    ok = Report("one folder", file, r, messages, 1) && ok;
  }
  {
    const QString file = QDir(dir).filePath(QStringLiteral("many-folders.pst"));
    PstWriter writer;
    writer.SetSyncOnFlush(false);
    QString error;
    Result r;
    QElapsedTimer timer;
    timer.start();
    if (!writer.Create(file, QStringLiteral("Benchmark"), QString(), &error)) return std::printf("%s\n", qPrintable(error)), 1;
    for (int f = 0; f < folders; ++f) {
      // f / 100 places 100 subfolders under each parent. For example, f = 250 goes to "Ordner
      // 2/Unterordner 250", and the default 1,000 folders need 10 parents.
      const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Ordner %1").arg(f / 100), QStringLiteral("Unterordner %1").arg(f)},
                                                                {QStringLiteral("IPF.Note"), QStringLiteral("IPF.Note")}, &error);
      for (int i = 0; i < perFolder; ++i) {
        const PstMessage m = sample::MakeMessage(f, i, options);
        r.payload += m.PayloadSize();
        if (!writer.AppendMessage(folder, m, &error)) return std::printf("%s\n", qPrintable(error)), 1;
      }
    }
    if (!writer.Close(&error)) return std::printf("%s\n", qPrintable(error)), 1;
    r.seconds = timer.elapsed() / 1000.0;
    // The product is taken in long long. The defaults give 1000 × 10 = 10,000 messages.
    r.messages = static_cast<long long>(folders) * perFolder;
    r.fileSize = writer.FileSize();
    ok = Report("many folders", file, r, r.messages, folders) && ok;
  }
  // The exit code is nonzero if either scenario failed its read-back.
  return ok ? 0 : 1;
}
