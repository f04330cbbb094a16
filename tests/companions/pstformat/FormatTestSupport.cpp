/*
 * Turns a PST into comparable per-folder item summaries from two sides: the library's own reading,
 * walked from the root folder through MessageStore, and the output directories that libpff's and
 * libpst's export tools leave. Both sides are collected into FolderItems keyed by slash-joined
 * folder path, so tests can match folders and items by position. Tool runs happen in temporary
 * directories and count as run only when the executable is found and finishes within two minutes.
 * Two damaging helpers read one block through NodeDatabase, change a single id, and write the
 * block back in place with a fresh trailer checksum.
 */
#include "tests/companions/pstformat/FormatTestSupport.h"

#include "tests/support/TestSupport.h"
#include "companions/pstformat/Bytes.h"
#include "companions/pstformat/Encoding.h"
#include "companions/pstformat/NodeDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <map>

namespace pstformat::test {

namespace {

// Item folders are named by letters and five digits, for example "Message00003"; capture 1 is the
// kind and capture 2 the number.
const QRegularExpression kItemDir(QStringLiteral("^([A-Za-z]+)(\\d{5})$"));

bool IsItemDir(const QString& name) {
  const auto m = kItemDir.match(name);
  // Folder and Attachment directories fit the same pattern but are excluded, so they are not read
  // as items.
  return m.hasMatch() && m.captured(1) != "Folder" && m.captured(1) != "Attachment";
}

QString ReadText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

ItemSummary ReadExportedItem(const QString& dir) {
  ItemSummary item;
  // Messages keep the subject in OutlookHeaders.txt, other kinds in Appointment.txt etc.
  for (const QFileInfo& f : QDir(dir).entryInfoList({"*.txt"}, QDir::Files)) {
    if (f.fileName() == "InternetHeaders.txt") continue;  // the transport's encoded form
    for (const QString& line : ReadText(f.filePath()).split('\n'))
      if (line.startsWith("Subject:") && !item.hasSubject) {
        item.subject = NormalizedSubject(line.mid(8).trimmed());
        item.hasSubject = true;
      }
  }
  // The kind is the letters of the item folder's own name, so "Appointment00001" gives
  // "Appointment".
  item.kind = kItemDir.match(QFileInfo(dir).fileName()).captured(1);
  if (QFileInfo::exists(dir + "/Message.txt")) item.body = ReadText(dir + "/Message.txt");
  for (auto [name, bytes] : {std::pair{"/Message.html", &item.html}, std::pair{"/Message.rtf", &item.rtf}}) {
    QFile f(dir + name);
    if (f.open(QIODevice::ReadOnly)) *bytes = f.readAll();
  }
  if (QFileInfo::exists(dir + "/Recipients.txt")) {
    // Recipients stays -1 when the file is absent, and otherwise counts "Display name:" lines, so
    // a file without any such line gives 0.
    item.recipients = 0;
    for (const QString& line : ReadText(dir + "/Recipients.txt").split('\n'))
      if (line.startsWith("Display name:")) ++item.recipients;
  }
  const QDir attachments(dir + "/Attachments");
  if (attachments.exists()) {
    const auto entries = attachments.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Every entry counts as an attachment, directories included; directories add only embedded
    // messages, and only plain files add bytes, keyed by file name.
    item.attachments = int(entries.size());
    for (const QFileInfo& e : entries) {
      if (e.isDir()) {
        // An attached message is a folder holding the message's own item folder.
        for (const QString& sub : QDir(e.filePath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
          if (IsItemDir(sub)) ++item.embeddedMessages;
        continue;
      }
      if (!e.isFile()) continue;
      QFile f(e.filePath());
      if (f.open(QIODevice::ReadOnly)) item.attachmentData.insert(e.fileName(), f.readAll());
    }
  }
  return item;
}

void ReadExportedFolder(const QString& dir, const QString& path, FolderItems* out) {
  std::vector<std::pair<int, ItemSummary>> items;
  for (const QFileInfo& e : QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    if (IsItemDir(e.fileName())) {
      // Items keep their five-digit number so they can be placed by number after sorting; any
      // other directory is a subfolder whose path extends the current one.
      items.emplace_back(kItemDir.match(e.fileName()).captured(2).toInt(), ReadExportedItem(e.filePath()));
    } else {
      ReadExportedFolder(e.filePath(), path.isEmpty() ? e.fileName() : path + "/" + e.fileName(), out);
    }
  }
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // operator[] creates the path's entry even for a folder without items, so every exported folder
  // appears.
  auto& list = (*out)[path];
  // Numbers are treated as one-based positions: numbers 1, 2 and 4 give a list of four with a
  // blank summary third, because before item 4 is pushed the list is padded while its size is
  // below 3.
  for (auto& [index, item] : items) {
    while (int(list.size()) < index - 1) list.push_back(ItemSummary{});  // an item the tool skipped
    list.push_back(std::move(item));
  }
}

// Fills the fields from the message's properties, recipients and attachments; kind, hasSubject,
// html and rtf keep their defaults here.
ItemSummary Summarize(MessageStore& store, const Message& message, int depth) {
  ItemSummary item;
  const QString subject = PropertyString(message.Find(kPidSubject));
  item.subject = NormalizedSubject(subject);
  item.messageClass = PropertyString(message.Find(kPidMessageClass));
  // The export tool sometimes shows the subject without its prefix.
  if (subject.size() >= 2 && subject[0].unicode() == 0x01 && subject[1].unicode() > 1)
    item.subjectWithoutPrefix = subject.mid(2 + subject[1].unicode() - 1).trimmed();
  item.body = PropertyString(message.Find(kPidBody), PropertyUInt32(message.Find(0x3FFD)));
  item.recipients = int(message.Recipients().size());
  item.attachments = message.AttachmentCount();
  for (int i = 0; i < item.attachments; ++i) {
    Attachment a = message.AttachmentAt(i);
    if (a.IsEmbeddedMessage()) {
      ++item.embeddedMessages;
      if (depth < 4) Summarize(store, message.EmbeddedMessage(a), depth + 1);
      continue;
    }
    AttachmentStream stream;
    QByteArray data;
    // Other attachments are keyed by their position as a decimal string; one that cannot be opened
    // or fully read leaves no entry but is still counted.
    if (message.OpenAttachmentData(a, &stream) && stream.ReadAll(&data))
      item.attachmentData.insert(QString::number(i), data);
  }
  return item;
}

// Writes data in place of the block at e (a Unicode file's) and seals its trailer again.
bool WriteSealedBlock(const QString& pst, const BlockEntry& e, const QByteArray& data) {
  QFile out(pst);
  if (!out.open(QIODevice::ReadWrite)) return false;
  // The block occupies its data plus trailer, rounded up to kBlockAlign; for example, cb 100 with
  // a 16-byte trailer and 64-byte alignment gives (100 + 16 + 63) / 64 * 64 = 128, which puts the
  // trailer at bytes 112 to 127 of the slot.
  const qint64 slot = (qint64(e.cb) + kBlockTrailerUnicode.size + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
  QByteArray crc(4, '\0');
  // The checksum covers exactly the bytes passed, which the callers supply in their stored form.
  qToLittleEndian<quint32>(FormatCrc(data), crc.data());
  // Only the data and the trailer's checksum field are rewritten; the slot is computed from e.cb,
  // not from data.size().
  return out.seek(qint64(e.ib)) && out.write(data) == data.size() &&
         out.seek(qint64(e.ib) + slot - kBlockTrailerUnicode.size + kBlockTrailerUnicode.crcAt) && out.write(crc) == 4;
}

}  // namespace

QString NormalizedSubject(const QString& subject) {
  // A stored subject may start with 0x01 and the length (plus one) of its prefix ("FW: ").
  QString s = subject;
  // For example, "\x01\x05FW: Hi" becomes "FW: Hi": only the two marker characters are dropped,
  // and the prefix stays.
  if (s.size() >= 2 && s[0].unicode() == 0x01) s = s.mid(2);
  return s.trimmed();
}

QString NormalizedBody(QString text) {
  text.replace("\r\n", "\n");
  while (text.endsWith(QChar(0))) text.chop(1);
  return text.trimmed();
}

QString ExportName(QString name) {
  // Each of the ten characters becomes an underscore, so "a/b:c" becomes "a_b_c" and cannot be
  // read as a deeper path.
  for (QChar c : QStringLiteral("\\/:*?\"<>|~")) name.replace(c, '_');
  return name;
}

bool ReadWithLibrary(const QString& path, FolderItems* out, QString* reason) {
  MessageStore store;
  QString detail;
  if (!store.Open(path, reason, &detail)) return false;
  // Each folder's messages are summarized before its subfolders, under key p; the root folder's
  // own messages land under the empty path.
  std::function<void(uint32_t, const QString&, int)> walk = [&](uint32_t folder, const QString& p, int depth) {
    auto& list = (*out)[p];
    for (uint32_t nid : store.FolderMessages(folder)) list.push_back(Summarize(store, store.OpenMessage(nid), 0));
    // Past depth 32, a folder's messages are still listed but its subfolders are not visited,
    // which bounds the recursion.
    if (depth > 32) return;
    for (uint32_t sub : store.SubFolders(folder)) {
      const QString name = ExportName(store.FolderName(sub));
      walk(sub, p.isEmpty() ? name : p + "/" + name, depth + 1);
    }
  };
  walk(kNidRootFolder, QString(), 0);
  return true;
}

OracleRun RunPffExport(const QString& path) {
  OracleRun run;
  // Without the tool the run stays false and empty, so callers can skip the comparison.
  if (QStandardPaths::findExecutable("pffexport").isEmpty()) return run;
  QTemporaryDir dir;
  QProcess p;
  p.setWorkingDirectory(dir.path());
  p.start("pffexport", {"-m", "items", "-q", "-t", dir.filePath("out"), path});
  // A run still going after 120000 ms, that is two minutes, also counts as not run.
  if (!p.waitForFinished(120000)) return run;
  run.ran = true;
  const QString root = dir.filePath("out.export");
  // The export is read from "out.export", beside the target name given with -t; a nonzero exit or
  // a missing directory leaves opened false and folders empty.
  run.opened = p.exitCode() == 0 && QFileInfo(root).isDir();
  if (run.opened) ReadExportedFolder(root, QString(), &run.folders);
  return run;
}

OracleRun RunReadPst(const QString& path) {
  OracleRun run;
  if (QStandardPaths::findExecutable("readpst").isEmpty()) return run;
  QTemporaryDir dir;
  QProcess p;
  p.start("readpst", {"-e", "-D", "-j", "0", "-q", "-o", dir.path(), path});
  if (!p.waitForFinished(120000)) return run;
  run.ran = true;
  // The output is walked whatever the exit code.
  run.opened = p.exitCode() == 0;
  // Below the store's own folder: one file per item, named by number.
  std::function<void(const QString&, const QString&)> walk = [&](const QString& d, const QString& rel) {
    const auto files = QDir(d).entryInfoList(QDir::Files);
    // Only the number of files per folder is kept, as that many blank summaries; a folder without
    // files gets no entry.
    if (!files.isEmpty()) run.folders[rel].resize(size_t(files.size()));
    for (const QFileInfo& e : QDir(d).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
      walk(e.filePath(), rel.isEmpty() ? e.fileName() : rel + "/" + e.fileName());
  };
  // Each top directory is a store's own folder and maps to the empty path, as the root does in
  // ReadWithLibrary.
  for (const QFileInfo& store : QDir(dir.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
    walk(store.filePath(), QString());
  return run;
}

OracleRun RunReadPstItems(const QString& path) {
  OracleRun run;
  if (QStandardPaths::findExecutable("readpst").isEmpty()) return run;
  QTemporaryDir dir;
  QProcess p;
  p.start("readpst", {"-S", "-D", "-j", "0", "-q", "-o", dir.path(), path});
  if (!p.waitForFinished(120000)) return run;
  run.ran = true;
  run.opened = p.exitCode() == 0;
  // Item files are named by a bare number; attachment files are named by the item's number, a dash
  // and the attachment's name.
  static const QRegularExpression itemFile(QStringLiteral("^(\\d+)$"));
  static const QRegularExpression attachmentFile(QStringLiteral("^(\\d+)-(.*)$"));
  std::function<void(const QString&, const QString&)> walk = [&](const QString& d, const QString& rel) {
    std::map<int, ItemSummary> items;
    for (const QFileInfo& e : QDir(d).entryInfoList(QDir::Files)) {
      if (const auto m = itemFile.match(e.fileName()); m.hasMatch()) {
        ItemSummary& item = items[m.captured(1).toInt()];
        QFile f(e.filePath());
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = f.readAll();
        // The kind is read from the file's first bytes: a calendar, a vCard, or otherwise a
        // message.
        item.kind = text.startsWith("BEGIN:VCALENDAR") ? "Appointment"
                    : text.startsWith("BEGIN:VCARD")   ? "Contact"
                                                       : "Message";
        // Every occurrence of the message/rfc822 content type anywhere in the file counts.
        item.embeddedMessages = int(text.count("Content-Type: message/rfc822"));
        for (const QByteArray& line : text.split('\n')) {
          // The subject comes only from the header block, raw and not normalized, so a Subject
          // line in a body is ignored.
          if (line.trimmed().isEmpty()) break;  // the end of the headers
          if (line.startsWith("Subject:") && !item.hasSubject) {
            item.subject = QString::fromUtf8(line.mid(8)).trimmed();
            item.hasSubject = true;
          }
        }
      } else if (const auto a = attachmentFile.match(e.fileName()); a.hasMatch()) {
        QFile f(e.filePath());
        // items[] creates the entry if the attachment file is met before its item; the map keeps
        // items ordered by number, and gaps are closed rather than padded.
        if (f.open(QIODevice::ReadOnly)) items[a.captured(1).toInt()].attachmentData.insert(a.captured(2), f.readAll());
      }
    }
    if (!items.empty()) {
      auto& list = run.folders[rel];
      for (auto& [number, item] : items) list.push_back(std::move(item));
    }
    for (const QFileInfo& e : QDir(d).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
      walk(e.filePath(), rel.isEmpty() ? e.fileName() : rel + "/" + e.fileName());
  };
  for (const QFileInfo& store : QDir(dir.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
    walk(store.filePath(), QString());
  return run;
}

QStringList SampleFiles() {
  QStringList files;
  const QString dir = ::pelinor::test::FixturesDir();
  if (dir.isEmpty()) return files;
  // Files are sorted by name so their order is stable; with no fixtures directory the list is
  // empty.
  for (const QFileInfo& e : QDir(dir + "/pst").entryInfoList({"*.pst", "*.ost"}, QDir::Files, QDir::Name))
    files << e.filePath();
  return files;
}

std::vector<uint32_t> RenameContentsRow(const QString& pst, uint32_t folder, int row,
                                        const std::function<uint32_t(const std::vector<uint32_t>&)>& id, QString* why) {
  std::vector<uint32_t> ids;
  QByteArray heap;
  BlockEntry block;
  Encoding encoding;
  {
    // The database lives only in this scope, so it is destroyed before the file is rewritten
    // through QFile.
    NodeDatabase db;
    QString reason, detail;
    // The comma expression stores the reason and returns ids, which is still empty.
    if (!db.Open(pst, &reason, &detail)) return *why = reason, ids;
    const auto node = db.FindNode(NidWithType(folder, kNidTypeContentsTable));
    // A data id with the 2 bit set names a tree of blocks rather than one block, and is refused.
    const auto found = node && !(node->bidData & 2) ? db.FindBlock(node->bidData) : std::nullopt;
    if (!found || !db.ReadBlock(node->bidData, &heap)) return *why = QStringLiteral("contents table not in one block"), ids;
    block = *found;
    encoding = db.DataEncoding();
  }
  const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(heap.constData() + at); };
  const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(heap.constData() + at); };
  // Offset 0 of the heap holds the offset of its allocation map.
  const qsizetype map = u16(0);
  // A heap id's index, bits 5 to 15, selects an allocation start in the map; for example, hid 0x40
  // has index 2 and reads the offset at map + 6.
  const auto item = [&](uint32_t hid) { return u16(map + 2 + 2 * qsizetype((hid >> 5) & 0x7FF)); };
  // The id at offset 4 names the table's info item, whose fields at 8 and 14 give the row size and
  // the id of the rows.
  const qsizetype info = item(u32(4));
  const int rowSize = u16(info + 8);
  const uint32_t rows = u32(info + 14);
  // A rows id with any of its low five bits set is not a heap id, so the rows are outside this
  // block.
  if ((rows & 0x1F) != 0) return *why = QStringLiteral("rows in a subnode"), ids;
  // The rows item ends where the next allocation starts, read from the map entry after its own.
  const qsizetype first = item(rows), end = u16(map + 4 + 2 * qsizetype((rows >> 5) & 0x7FF));
  // Each row begins with its 4-byte row id; a partial row at the end is not read.
  for (qsizetype at = first; at + rowSize <= end; at += rowSize) ids.push_back(u32(at));
  // Only the chosen row's id is overwritten, and id sees every row id as it was before the change.
  qToLittleEndian<quint32>(id(ids), heap.data() + first + qsizetype(row) * rowSize);
  // The heap is encoded again, keyed by the block id's low 32 bits, before its checksum is taken.
  EncodeBlock(encoding, reinterpret_cast<uint8_t*>(heap.data()), size_t(heap.size()), uint32_t(block.bid));
  // A failed write returns no ids, so callers cannot mistake it for success.
  if (!WriteSealedBlock(pst, block, heap)) return *why = QStringLiteral("cannot write ") + pst, std::vector<uint32_t>{};
  return ids;
}

bool RenameLastDataBlock(const QString& pst, const QByteArray& leading,
                         const std::function<uint64_t(uint64_t, const std::vector<uint64_t>&)>& last, QString* why) {
  BlockEntry tree;
  QByteArray stored;
  std::vector<uint64_t> ids;
  {
    NodeDatabase db;
    QString reason, detail;
    if (!db.Open(pst, &reason, &detail)) return *why = reason, false;
    for (const BlockEntry& e : db.AllBlocks()) {
      QByteArray block, first;
      // Candidates are blocks with the 2 bit set, of data-tree type and level 1, so every entry
      // names a data block.
      if (!(e.bid & 2) || !db.ReadBlock(e.bid, &block) || U8(block, kInternalTypeAt) != kBlockTypeDataTree ||
          U8(block, kInternalLevelAt) != 1)
        continue;
      const int count = U16(block, kInternalCountAt);
      // The first such tree with at least two entries whose first block starts with leading is
      // chosen.
      if (count < 2 || !db.ReadBlock(U64(block, kDataTreeHeaderSize), &first) || !first.startsWith(leading)) continue;
      for (int i = 0; i < count; ++i) ids.push_back(U64(block, kDataTreeHeaderSize + 8 * i));
      tree = e;
      stored = block;  // a block of block ids is never encoded
      break;
    }
  }
  if (ids.empty()) return *why = QStringLiteral("no data tree of two blocks or more begins so"), false;
  // last gets the tree's own id and all entries, and returns the id that replaces the final entry;
  // returning tree, for example, makes the tree name itself.
  qToLittleEndian<quint64>(last(tree.bid, ids), stored.data() + kDataTreeHeaderSize + 8 * qsizetype(ids.size() - 1));
  if (!WriteSealedBlock(pst, tree, stored)) return *why = QStringLiteral("cannot write ") + pst, false;
  return true;
}

}  // namespace pstformat::test
