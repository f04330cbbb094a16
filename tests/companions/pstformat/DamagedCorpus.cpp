#include "tests/companions/pstformat/DamagedCorpus.h"

#include "companions/pstformat/MessageStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <set>

namespace pstformat::test {

namespace {

struct Target {
  QString name;
  qint64 offset;
  qint64 size;
};

// Where the file's structures are, found through our own reader of the sound file.
std::vector<Target> Targets(const QString& source, std::vector<qint64>* dataBlocks, qint64* pageSize) {
  std::vector<Target> targets;
  MessageStore store;
  QString reason, detail;
  if (!store.Open(source, &reason, &detail)) return targets;
  NodeDatabase& db = store.Nodes();
  const qint64 page = db.Format() == FileFormat::Unicode4k ? 4096 : 512;
  *pageSize = page;
  targets.push_back({"header", 0, 512});
  targets.push_back({"nbt-root", qint64(db.NodeTreeRootOffset()), page});
  targets.push_back({"bbt-root", qint64(db.BlockTreeRootOffset()), page});
  targets.push_back({"amap", qint64(page == 4096 ? kFirstAMapOffset4k : kFirstAMapOffset), page});
  auto nodeBlock = [&](const QString& name, uint32_t nid) {
    auto node = db.FindNode(nid);
    if (!node) return;
    for (uint64_t bid : db.DataBlockIds(node->bidData))
      if (auto block = db.FindBlock(bid)) {
        targets.push_back({name, qint64(block->ib), qint64(block->cb)});
        break;
      }
  };
  nodeBlock("name-to-id-map", kNidNameToIdMap);
  nodeBlock("root-hierarchy", NidWithType(kNidRootFolder, kNidTypeHierarchyTable));
  nodeBlock("message-store", kNidMessageStore);
  // The contents table of the first folder that has messages, and one message.
  std::function<bool(uint32_t, int)> findFolder = [&](uint32_t folder, int depth) {
    if (depth > 8) return false;
    const auto messages = store.FolderMessages(folder);
    if (!messages.empty()) {
      nodeBlock("contents-table", NidWithType(folder, kNidTypeContentsTable));
      nodeBlock("message", messages.front());
      return true;
    }
    for (uint32_t sub : store.SubFolders(folder))
      if (findFolder(sub, depth + 1)) return true;
    return false;
  };
  findFolder(kNidRootFolder, 0);
  for (const NodeEntry& e : db.AllNodes())
    for (uint64_t bid : db.DataBlockIds(e.bidData))
      if (auto block = db.FindBlock(bid)) dataBlocks->push_back(qint64(block->ib));
  return targets;
}

}  // namespace

std::vector<DamageVariant> DamageRecipe(const QString& source, bool full, uint32_t seed) {
  std::vector<DamageVariant> variants;
  const qint64 size = QFileInfo(source).size();
  if (size <= 0) return variants;
  for (int percent : {99, 90, 75, 50, 10}) {
    DamageVariant v;
    v.name = QStringLiteral("truncated-%1").arg(percent);
    v.truncateTo = size * percent / 100;
    variants.push_back(v);
  }
  std::vector<qint64> dataBlocks;
  qint64 page = 512;
  for (const Target& t : Targets(source, &dataBlocks, &page)) {
    if (t.offset < 0 || t.offset >= size) continue;
    for (bool flip : {false, true}) {
      DamageVariant v;
      v.name = t.name + (flip ? "-flipped" : "-zeroed");
      v.ranges.push_back({t.offset, qMin(t.size, size - t.offset), flip});
      variants.push_back(v);
    }
  }
  if (full && !dataBlocks.empty()) {
    QRandomGenerator random(seed);
    for (int i = 0; i < 40; ++i) {
      DamageVariant v;
      v.name = QStringLiteral("blocks-%1-%2").arg(seed).arg(i);
      const int count = 1 + int(random.bounded(8));
      for (int k = 0; k < count; ++k)
        v.ranges.push_back({dataBlocks[random.bounded(quint32(dataBlocks.size()))], 64, random.bounded(2) == 1});
      // Now and then a random page too, wherever it falls.
      if (random.bounded(3) == 0) v.ranges.push_back({qint64(random.bounded(quint64(size))) & ~(page - 1), page, false});
      variants.push_back(v);
    }
  }
  return variants;
}

QString WriteVariant(const QString& source, const DamageVariant& variant, const QString& folder) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = in.readAll();
  if (variant.truncateTo >= 0) bytes.truncate(variant.truncateTo);
  for (const auto& r : variant.ranges) {
    for (qint64 i = r.offset; i < r.offset + r.size && i < bytes.size(); ++i) {
      if (!r.flip)
        bytes[i] = 0;
      else if ((i - r.offset) % 7 == 3)
        bytes[i] = char(bytes[i] ^ 0xFF);
    }
  }
  const QString path = QDir(folder).filePath(QFileInfo(source).completeBaseName() + "-" + variant.name + "." +
                                             QFileInfo(source).suffix());
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) return {};
  return path;
}

namespace {

void TouchMessage(const Message& message, int depth) {
  message.Recipients();
  for (int i = 0; i < message.AttachmentCount(); ++i) {
    Attachment a = message.AttachmentAt(i);
    if (a.IsEmbeddedMessage()) {
      if (depth < 4) TouchMessage(message.EmbeddedMessage(a), depth + 1);
      continue;
    }
    AttachmentStream stream;
    QByteArray data;
    if (message.OpenAttachmentData(a, &stream)) stream.ReadAll(&data, 64 << 20);
  }
}

}  // namespace

OurFigures ReadEverything(const QString& path) {
  OurFigures figures;
  MessageStore store;
  QString reason, detail;
  if (!store.Open(path, &reason, &detail)) return figures;
  figures.opened = true;
  store.Names();
  std::set<uint32_t> seen;
  std::function<void(uint32_t, int)> walk = [&](uint32_t folder, int depth) {
    if (depth > 64 || !seen.insert(folder).second) return;
    ++figures.folders;
    for (uint32_t nid : store.FolderMessages(folder)) {
      Message m = store.OpenMessage(nid);
      if (!m.IsValid()) continue;
      ++figures.items;
      TouchMessage(m, 0);
    }
    for (uint32_t sub : store.SubFolders(folder)) walk(sub, depth + 1);
  };
  walk(kNidRootFolder, 0);
  for (uint32_t nid : store.OrphanMessages()) {
    Message m = store.OpenMessage(nid);
    if (!m.IsValid()) continue;
    ++figures.items;
    TouchMessage(m, 0);
  }
  return figures;
}

namespace {

bool RunTool(const QString& program, const QStringList& args, const QString& workDir) {
  if (QStandardPaths::findExecutable(program).isEmpty()) return false;
  QProcess p;
  p.setWorkingDirectory(workDir);
  p.start(program, args);
  if (!p.waitForFinished(120000)) {
    p.kill();
    p.waitForFinished();
    return false;
  }
  return true;
}

}  // namespace

int PffExportItemCount(const QString& path) {
  QTemporaryDir dir;
  if (!RunTool("pffexport", {"-m", "items", "-q", "-t", dir.filePath("out"), path}, dir.path())) return -1;
  int count = 0;
  std::function<void(const QString&)> walk = [&](const QString& d) {
    for (const QFileInfo& e : QDir(d).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      if (e.fileName() == "Attachments") continue;
      static const QRegularExpression itemDir(QStringLiteral("^([A-Za-z]+)\\d{5}$"));
      const auto m = itemDir.match(e.fileName());
      if (m.hasMatch() && m.captured(1) != "Folder" && m.captured(1) != "Attachment") {
        // An item it could not read leaves its folder without a file.
        if (!QDir(e.filePath()).entryList(QDir::Files).isEmpty()) ++count;
        continue;
      }
      walk(e.filePath());
    }
  };
  walk(dir.filePath("out.export"));
  return count;
}

int ReadPstItemCount(const QString& path) {
  QTemporaryDir dir;
  if (!RunTool("readpst", {"-e", "-D", "-j", "0", "-q", "-o", dir.path(), path}, dir.path())) return -1;
  // Where an item's own data cannot be read, readpst may write the item before it once more
  // under the broken item's id: a file that repeats the one numbered before it in its folder,
  // but for its UID line, is no item that opened.
  const auto withoutUid = [](const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    QByteArray kept;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (!line.startsWith("UID:")) kept += line + '\n';
    return kept;
  };
  int count = 0;
  QDirIterator folders(dir.path(), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  QStringList all{dir.path()};
  while (folders.hasNext()) all << folders.next();
  for (const QString& folder : all) {
    // readpst numbers its files: 1.eml, 2.eml, ...
    QStringList files = QDir(folder).entryList(QDir::Files);
    const auto number = [](const QString& name) { return name.section(u'.', 0, 0).toLongLong(); };
    std::sort(files.begin(), files.end(), [&](const QString& a, const QString& b) {
      return number(a) != number(b) ? number(a) < number(b) : a < b;
    });
    QByteArray previous;
    for (const QString& name : files) {
      const QByteArray content = withoutUid(QDir(folder).filePath(name));
      if (previous.isEmpty() || content != previous) ++count;
      previous = content;
    }
  }
  return count;
}

}  // namespace pstformat::test
