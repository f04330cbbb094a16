// Checks appending at full size: N messages added to a copy of each given PST (by default the
// Unicode sample files) and of a generated file of M messages keep every message that was there
// and add the new ones. Then the appending generator is killed at K random points; each killed
// file must open with every old message and at least the messages of its last flush. Prints the
// figures and exits with 1 on any failure.
//
// Messages are compared as libpff reads them (properties, recipients, attachments). libpff takes
// minutes for a file of 100,000 messages, so files of more than 10,000 are compared node by node
// instead: every old message node with the same parent and the same bytes in its data and all
// its subnodes. libpff then opens the original and the whole append's file and counts their
// messages; killed files are opened by the writer's node database and the structure checker.
//
//   pst_append_check [--messages N] [--generated M] [--kills K] [--flush-every F] [--dir D]
//                    [--seed S] [file ...]

#include "PstFileChecker.h"
#include "PstGeneratorRun.h"
#include "PstReadBack.h"
#include "PstSampleContent.h"
#include "companions/pstformat/WriterFormat.h"
#include "companions/pstformat/NodeDatabaseWriter.h"
#include "companions/pstformat/MessageStoreWriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

using namespace pelinor::pst;

namespace {

using Digests = std::map<QString, std::vector<QByteArray>>;

struct Settings {
  int messages = 20000;
  int generated = 100000;
  int kills = 10;
  int flushEvery = 1000;
  QString dir;
};

long long Total(const Digests& d) {
  long long n = 0;
  for (const auto& [folder, list] : d) n += static_cast<long long>(list.size());
  return n;
}

// The messages of `before` that `after` lacks or holds changed (each folder's messages in
// their order); empty when every one is kept.
QStringList Lost(const Digests& before, const Digests& after) {
  QStringList lost;
  for (const auto& [folder, list] : before) {
    const auto it = after.find(folder);
    if (it == after.end()) {
      lost << QStringLiteral("folder \"%1\" is gone").arg(folder);
      continue;
    }
    for (std::size_t i = 0; i < list.size(); ++i)
      if (i >= it->second.size() || it->second[i] != list[i]) {
        lost << QStringLiteral("folder \"%1\": message %2 lost or changed").arg(folder).arg(i);
        break;
      }
  }
  return lost;
}

// Digests of the message nodes of a file by node id: parent folder and the node's bytes.
Digests NodeDigests(const QString& path, QString* error) {
  PstNodeDatabase db;
  Digests digests;
  if (!db.Open(path, error)) return digests;
  std::vector<NodeEntry> messages;
  db.ForEachNode([&](const NodeEntry& e) {
    if (NidTypeOf(e.nid) == kNidTypeNormalMessage) messages.push_back(e);
  });
  std::function<void(QCryptographicHash&, const NodeRef&)> add = [&](QCryptographicHash& hash, const NodeRef& ref) {
    for (const QByteArray& block : db.ReadDataBlocks(ref.bidData)) hash.addData(block);
    for (const auto& [nid, sub] : db.ReadSubnodes(ref.bidSub)) {
      hash.addData(QByteArray::number(nid));
      add(hash, sub);
    }
  };
  for (const NodeEntry& e : messages) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    add(hash, {e.bidData, e.bidSub});
    digests[QStringLiteral("node %1 in %2").arg(e.nid, 0, 16).arg(e.nidParent, 0, 16)].push_back(hash.result());
  }
  return digests;
}

// Compares through libpff, or node by node for big files (then libpff only counts, when asked).
Digests Read(const QString& path, bool byNodes, bool count, QString* error) {
  if (!byNodes) return readback::MessageDigests(path, error);
  Digests d = NodeDigests(path, error);
  if (!count) return d;
  long long counted = 0;
  for (const auto& [folder, n] : readback::CountMessages(path, error)) counted += n;
  if (error->isEmpty() && counted != Total(d))
    *error = QStringLiteral("libpff counts %1 messages, the file has %2").arg(counted).arg(Total(d));
  return d;
}

bool CopyFile(const QString& from, const QString& to) {
  QFile::remove(to);
  if (!QFile::copy(from, to)) return false;
  return QFile(to).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString GeneratorPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/pst_generator"); }

QStringList AppendArguments(const QString& file, int messages, int flushEvery) {
  return {file, QStringLiteral("--append"), QStringLiteral("--folders"), QStringLiteral("2"), QStringLiteral("--messages"),
          QString::number(messages / 2), QStringLiteral("--flush-every"), QString::number(flushEvery), QStringLiteral("--no-sync")};
}

QStringList NewProblems(const QStringList& before, const QStringList& after) {
  QStringList added;
  for (const QString& p : after)
    if (!before.contains(p)) added << p;
  return added;
}

bool Fail(const QString& what) {
  std::printf("  FAILED: %s\n", qPrintable(what));
  return false;
}

bool CheckBase(const QString& base, const Settings& s, QRandomGenerator& random) {
  std::printf("%s\n", qPrintable(QFileInfo(base).fileName()));
  QElapsedTimer timer;
  timer.start();
  QString error;
  long long listed = 0;
  for (const auto& [folder, n] : readback::CountMessages(base, &error)) listed += n;
  const bool byNodes = listed > 10000;
  const Digests before = Read(base, byNodes, false, &error);
  if (byNodes && error.isEmpty() && Total(before) != listed)
    error = QStringLiteral("libpff counts %1 messages, the file has %2").arg(listed).arg(Total(before));
  if (!error.isEmpty()) return Fail(QStringLiteral("the original cannot be read: ") + error);
  const long long old = Total(before);
  const QStringList problemsBefore = checker::CheckFile(base);
  std::printf("  original: %lld messages, %lld bytes (read in %.1f s; compared %s)\n", old, static_cast<long long>(QFileInfo(base).size()),
              timer.elapsed() / 1000.0, byNodes ? "node by node" : "through libpff");
  bool ok = true;

  // The whole append.
  const QString copy = QDir(s.dir).filePath(QStringLiteral("appended.pst"));
  if (!CopyFile(base, copy)) return Fail(QStringLiteral("cannot copy the file"));
  QProcess child;
  child.start(GeneratorPath(), AppendArguments(copy, s.messages, s.flushEvery));
  if (!child.waitForFinished(-1) || child.exitCode() != 0)
    return Fail(QStringLiteral("the append failed: ") + QString::fromLocal8Bit(child.readAllStandardError()));
  const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
  std::printf("  appended: %s\n", lines.isEmpty() ? "" : lines.last().constData());
  const Digests after = Read(copy, byNodes, true, &error);
  if (!error.isEmpty()) ok = Fail(QStringLiteral("the appended file cannot be read: ") + error);
  for (const QString& l : Lost(before, after)) ok = Fail(l);
  if (Total(after) != old + s.messages)
    ok = Fail(QStringLiteral("%1 messages after the append, expected %2").arg(Total(after)).arg(old + s.messages));
  for (const QString& p : NewProblems(problemsBefore, checker::CheckFile(copy))) ok = Fail(QStringLiteral("structure: ") + p);
  std::printf("  after the append: %lld messages, %lld bytes: %s\n", Total(after), static_cast<long long>(QFileInfo(copy).size()),
              ok ? "every old message kept" : "FAILED");
  QFile::remove(copy);

  // Appends killed at random points.
  for (int round = 0; round < s.kills; ++round) {
    const QString killed = QDir(s.dir).filePath(QStringLiteral("killed.pst"));
    if (!CopyFile(base, killed)) return Fail(QStringLiteral("cannot copy the file"));
    const int flushEvery = 50 + static_cast<int>(random.bounded(s.flushEvery * 2));
    const int flushes = std::max(1, s.messages / flushEvery);
    QProcess appender;
    appender.start(GeneratorPath(), AppendArguments(killed, s.messages, flushEvery));
    if (!appender.waitForStarted(10000)) return Fail(QStringLiteral("the generator does not start"));
    const long long flushed = generatorrun::KillAfterFlushes(appender, 1 + static_cast<int>(random.bounded(flushes)), random);
    const Digests now = Read(killed, byNodes, false, &error);
    bool roundOk = true;
    if (!error.isEmpty()) roundOk = Fail(QStringLiteral("the killed file cannot be read: ") + error);
    for (const QString& l : Lost(before, now)) roundOk = Fail(l);
    if (Total(now) < old + flushed) roundOk = Fail(QStringLiteral("%1 messages, the last flush had %2").arg(Total(now)).arg(old + flushed));
    for (const QString& p : NewProblems(problemsBefore, checker::CheckFile(killed, false))) roundOk = Fail(QStringLiteral("structure: ") + p);
    std::printf("  killed %2d (flush every %4d, after %6lld flushed): %lld messages: %s\n", round + 1, flushEvery, flushed, Total(now),
                roundOk ? "every old message kept" : "FAILED");
    ok = roundOk && ok;
    QFile::remove(killed);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Settings s;
  quint32 seed = 20261214;
  QStringList files;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    auto number = [&]() { return i + 1 < args.size() ? args[++i].toInt() : 0; };
    if (args[i] == QLatin1String("--messages")) s.messages = number();
    else if (args[i] == QLatin1String("--generated")) s.generated = number();
    else if (args[i] == QLatin1String("--kills")) s.kills = number();
    else if (args[i] == QLatin1String("--flush-every")) s.flushEvery = std::max(1, number());
    else if (args[i] == QLatin1String("--seed")) seed = static_cast<quint32>(number());
    else if (args[i] == QLatin1String("--dir") && i + 1 < args.size()) s.dir = args[++i];
    else if (args[i].startsWith(QLatin1Char('-'))) {
      // Asked for the usage, or an option this tool does not know: nothing is made or checked.
      const bool asked = args[i] == QLatin1String("--help") || args[i] == QLatin1String("-h");
      std::fprintf(asked ? stdout : stderr, "%s%s",
                   asked ? "" : qPrintable(QStringLiteral("unknown option %1\n").arg(args[i])),
                   "usage: pst_append_check [--messages N] [--generated M] [--kills K] [--flush-every F] [--dir D]\n"
                   "                        [--seed S] [file ...]\n"
                   "Adds N messages to a copy of each PST file (by default the sample files) and of a generated file\n"
                   "of M messages, checks that every message is kept, then kills the appending writer K times.\n");
      return asked ? 0 : 2;
    } else files << args[i];
  }
  if (files.isEmpty()) {
    const QByteArray fromEnv = qgetenv("PELINOR_FIXTURES");
    const QDir samples(QString::fromLocal8Bit(fromEnv.isEmpty() ? QByteArray(PELINOR_DEFAULT_FIXTURES) : fromEnv) + QStringLiteral("/pst"));
    for (const char* name : {"pstsdk-sample1.pst", "pstsdk-submessage.pst", "javalibpst-dist-list.pst", "tika-testPST.pst",
                             "tika-testPST_variousBodyTypes.pst", "aspose-test.ost"})
      files << samples.filePath(QString::fromUtf8(name));
  }
  QTemporaryDir temp;
  if (s.dir.isEmpty()) s.dir = temp.path();
  QRandomGenerator random(seed);

  if (s.generated > 0) {
    const QString generated = QDir(s.dir).filePath(QStringLiteral("generated.pst"));
    QElapsedTimer timer;
    timer.start();
    QProcess make;
    make.start(GeneratorPath(), {generated, QStringLiteral("--folders"), QStringLiteral("10"), QStringLiteral("--messages"),
                                 QString::number(s.generated / 10), QStringLiteral("--flush-every"), QStringLiteral("10000"), QStringLiteral("--no-sync")});
    if (!make.waitForFinished(-1) || make.exitCode() != 0) {
      std::printf("cannot generate %s: %s\n", qPrintable(generated), make.readAllStandardError().constData());
      return 1;
    }
    std::printf("generated %d messages in %.1f s\n", s.generated, timer.elapsed() / 1000.0);
    files << generated;
  }
  bool ok = true;
  for (const QString& f : files) ok = CheckBase(f, s, random) && ok;
  std::printf("%s\n", ok ? "all appends kept every old message" : "FAILED");
  return ok ? 0 : 1;
}
