// Makes a PST file of N folders with M messages each, with recipients, attachments and named
// properties. Prints "flushed <messages>" after each flush so that a parent process knows what
// the file holds at that point.
//
//   pst_generator <file> [--folders N] [--messages M] [--flush-every K] [--attachments A]
//                 [--recipients R] [--body N] [--embedded] [--password P] [--no-sync] [--append]
//
// With --append the messages are added to an existing file (opened with --password).

#include "PstSampleContent.h"
#include "companions/pstformat/MessageStoreWriter.h"
#include "tests/support/BenchmarkUsage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

using namespace pelinor::pst;

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: pst_generator <file> [--folders N] [--messages M] [--flush-every K] [--attachments A]\n"
      "                     [--recipients R] [--body N] [--embedded] [--password P] [--no-sync] [--append]\n"
      "Makes a PST file of N folders with M messages each. With --append the messages are added to an\n"
      "existing file (opened with --password).\n";
  if (PrintUsageIfAsked(argc, argv, kUsage)) return 0;
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  // The file comes first: a first argument that looks like an option is a mistake, not a name.
  if (args.size() < 2 || args[1].startsWith(QLatin1Char('-'))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const QString path = args[1];
  int folders = 1, messages = 10, flushEvery = 0;
  bool sync = true, append = false;
  QString password;
  sample::Options options;
  for (int i = 2; i < args.size(); ++i) {
    auto next = [&]() { return i + 1 < args.size() ? args[++i].toInt() : 0; };
    if (args[i] == QLatin1String("--folders")) folders = next();
    else if (args[i] == QLatin1String("--messages")) messages = next();
    else if (args[i] == QLatin1String("--flush-every")) flushEvery = next();
    else if (args[i] == QLatin1String("--attachments")) options.attachments = next();
    else if (args[i] == QLatin1String("--recipients")) options.recipients = next();
    else if (args[i] == QLatin1String("--body")) options.bodyBytes = next();
    else if (args[i] == QLatin1String("--embedded")) options.embedded = true;
    else if (args[i] == QLatin1String("--no-sync")) sync = false;
    else if (args[i] == QLatin1String("--append")) append = true;
    else if (args[i] == QLatin1String("--password") && i + 1 < args.size()) password = args[++i];
  }

  PstWriter writer;
  QString error;
  if (append ? !writer.Open(path, password, &error) : !writer.Create(path, QStringLiteral("Generated"), password, &error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  writer.SetSyncOnFlush(sync);
  std::printf("flushed 0\n");
  std::fflush(stdout);
  QElapsedTimer timer;
  timer.start();
  qint64 written = 0, payload = 0;
  for (int f = 0; f < folders; ++f) {
    const std::uint32_t folder = writer.GetOrCreateFolderPath({QStringLiteral("Ordner %1").arg(f)}, {QStringLiteral("IPF.Note")}, &error);
    if (!folder) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return 1;
    }
    for (int m = 0; m < messages; ++m) {
      const PstMessage msg = sample::MakeMessage(f, m, options);
      payload += msg.PayloadSize();
      if (!writer.AppendMessage(folder, msg, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
      }
      ++written;
      if (flushEvery > 0 && written % flushEvery == 0) {
        if (!writer.Flush(&error)) {
          std::fprintf(stderr, "%s\n", qPrintable(error));
          return 1;
        }
        std::printf("flushed %lld\n", written);
        std::fflush(stdout);
      }
    }
  }
  if (!writer.Close(&error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  const double seconds = timer.elapsed() / 1000.0;
  std::printf("flushed %lld\n", written);
  std::printf("messages %lld seconds %.2f rate %.0f/s payload %lld file %llu ratio %.2f\n", written, seconds,
              seconds > 0 ? written / seconds : 0.0, payload, static_cast<unsigned long long>(writer.FileSize()),
              payload > 0 ? double(writer.FileSize()) / double(payload) : 0.0);
  return 0;
}
