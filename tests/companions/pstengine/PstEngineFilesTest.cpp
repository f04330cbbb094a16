// The engine's helpers that take outside data: attachment names that become paths, the
// snapshot body's nesting of embedded messages, and attachment data copied through snapshots.
#include "companions/pstengine/AttachmentFiles.h"
#include "companions/pstengine/MessageContent.h"
#include "companions/pstengine/SnapshotFile.h"
#include "tests/support/SmallFileSystem.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

using namespace pstengine;

TEST(AttachmentFiles, NamesStayOneLevelInsideTheFolder) {
  struct Case {
    QString name;
    QString clean;
  };
  const QString longName = QString(300, QChar(0x00E9)) + ".pdf";  // 2 UTF-8 bytes each
  for (const Case& c : {Case{"report.pdf", "report.pdf"},
                        Case{"../../etc/passwd", "_.._etc_passwd"},
                        Case{"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
                        Case{QString("tab\there\x01"), "tab here_"},
                        Case{".", "Attachment"},
                        Case{"..", "Attachment"},
                        Case{"   ", "Attachment"},
                        Case{"", "Attachment"},
                        Case{"name. . ", "name"}}) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(CleanFileName(c.name), c.clean);
  }
  const QString cut = CleanFileName(longName);
  EXPECT_LE(cut.toUtf8().size(), 255);
  EXPECT_TRUE(cut.endsWith(".pdf"));
}

TEST(AttachmentFiles, WritesNeverOverwrite) {
  QTemporaryDir dir;
  QString error;
  const QString first = WriteUniqueFile(dir.path(), "a/b.txt", "one", &error);
  const QString second = WriteUniqueFile(dir.path(), "a/b.txt", "two", &error);
  const QString third = WriteUniqueFile(dir.path(), "..", "three", &error);
  EXPECT_EQ(first, dir.filePath("a_b.txt"));
  EXPECT_EQ(second, dir.filePath("a_b1.txt"));
  EXPECT_EQ(third, dir.filePath("Attachment"));
  QFile f(first);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "one");
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 3);
  // A folder that cannot be made is an error, not a write elsewhere.
  QFile blocker(dir.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_TRUE(WriteUniqueFile(dir.filePath("file/sub"), "x", "y", &error).isEmpty());
  EXPECT_FALSE(error.isEmpty());
  // A name in another letter case is taken as well; a device name is made harmless.
  EXPECT_EQ(WriteUniqueFile(dir.path(), "A/B.TXT", "four", &error), dir.filePath("A_B2.TXT"));
  EXPECT_EQ(WriteUniqueFile(dir.path(), "con.txt", "five", &error), dir.filePath("_con.txt"));
}

TEST(MessageContentStream, RoundTripsAndRefusesTooDeepNesting) {
  // A chain of embedded messages deeper than the cap.
  auto top = std::make_shared<MessageContent>();
  MessageContent* level = top.get();
  for (int i = 0; i < kMaxEmbeddingDepth + 5; ++i) {
    RawProperty subject;
    subject.id = 0x0037;
    subject.type = 0x001F;
    subject.data = QByteArray("s\0", 2);
    level->props.push_back(subject);
    AttachmentContent attachment;
    attachment.kind = 'i';
    attachment.embedded = std::make_shared<MessageContent>();
    level->attachments.push_back(attachment);
    level = level->attachments.back().embedded.get();
  }
  QByteArray bytes;
  {
    QDataStream out(&bytes, QIODevice::WriteOnly);
    WriteContent(out, *top);
  }
  MessageContent read;
  {
    QDataStream in(bytes);
    ASSERT_TRUE(ReadContent(in, &read));
  }
  int depth = 0;
  for (const MessageContent* m = &read; !m->attachments.empty() && m->attachments[0].embedded;
       m = m->attachments[0].embedded.get())
    ++depth;
  EXPECT_EQ(depth, kMaxEmbeddingDepth - 1);
  EXPECT_EQ(read.props.size(), 1u);

  // Every cut of the stream fails cleanly.
  for (qsizetype cut = 0; cut < bytes.size(); cut += 7) {
    MessageContent partial;
    QDataStream in(bytes.left(cut));
    EXPECT_FALSE(ReadContent(in, &partial)) << cut;
  }
}

// Attachment data goes into a snapshot and back out a chunk at a time, whatever its size; data
// that cannot be read to its end keeps what was read and is marked incomplete.
TEST(MessageContentStream, SnapshotsCopyAttachmentDataInChunks) {
  QTemporaryDir dir;
  const auto pattern = [](int64_t at) { return char('a' + at % 23); };
  struct Data {
    int64_t size;
    int64_t readable;  // reads fail from here
  };
  const std::vector<Data> data = {{300000, 300000}, {200000, 70000}, {0, 0}, {5, -1}};
  auto content = std::make_shared<MessageContent>();
  for (size_t i = 0; i < data.size(); ++i) {
    AttachmentContent a;
    a.kind = kAttachmentData;
    a.dataInFile = true;
    content->attachments.push_back(a);
  }
  int64_t largestRead = 0;
  const AttachmentOpener opener = [&](const MessageContent&, int index, int64_t* size,
                                      ChunkReader* read) {
    const Data d = data[size_t(index)];
    if (d.readable < 0) return false;
    *size = d.size;
    *read = [&, d](int64_t offset, char* buffer, int64_t n) -> int64_t {
      largestRead = qMax(largestRead, n);
      if (offset >= d.readable) return -1;
      n = qMin(n, d.readable - offset);
      for (int64_t i = 0; i < n; ++i) buffer[i] = pattern(offset + i);
      return n;
    };
    return true;
  };
  Snapshot snapshot;
  snapshot.pstPath = "/nowhere/a.pst";
  snapshot.advanced = true;
  snapshot.items.push_back({ItemSource::Recovered, 0x200024, 0, content});
  const QString path = dir.filePath("s.svspt");
  QString error;
  ASSERT_TRUE(WriteSnapshot(path, snapshot, &error, {}, opener)) << error.toStdString();
  EXPECT_LE(largestRead, kDataChunk);

  Snapshot loaded;
  ASSERT_TRUE(ReadSnapshot(path, &loaded, &error)) << error.toStdString();
  ASSERT_EQ(loaded.items.size(), 1u);
  const auto& attachments = loaded.items[0].content->attachments;
  ASSERT_EQ(attachments.size(), data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(i);
    const AttachmentContent& a = attachments[i];
    EXPECT_EQ(a.dataComplete, data[i].readable == data[i].size);
    int64_t size = -1;
    ChunkReader read;
    ASSERT_TRUE(OpenSnapshotData(a, &size, &read));
    EXPECT_EQ(size, qMax<int64_t>(0, data[i].readable));
    QByteArray copy, expected;
    bool complete = false;
    largestRead = 0;
    EXPECT_TRUE(CopyData(size, read, [&](const char* d, int64_t n) {
      copy.append(d, n);
      largestRead = qMax(largestRead, n);
      return true;
    }, &complete));
    EXPECT_TRUE(complete);
    EXPECT_LE(largestRead, kDataChunk);
    for (int64_t at = 0; at < size; ++at) expected.append(pattern(at));
    EXPECT_EQ(copy, expected);
  }
}

// What could not be recovered of an item stays said in a snapshot; snapshots written before
// it was kept still load.
TEST(MessageContentStream, SnapshotsKeepLostValuesAndTheFirstLayoutStillLoads) {
  QTemporaryDir dir;
  auto content = std::make_shared<MessageContent>();
  content->lost.push_back({0x1013, 12345});
  content->lost.push_back({0x1000, -1});
  Snapshot snapshot;
  snapshot.pstPath = "/nowhere/a.pst";
  snapshot.items.push_back({ItemSource::Recovered, 0x200024, 0, content});
  const QString path = dir.filePath("s.svspt");
  QString error;
  ASSERT_TRUE(WriteSnapshot(path, snapshot, &error, {}, {})) << error.toStdString();
  Snapshot loaded;
  ASSERT_TRUE(ReadSnapshot(path, &loaded, &error)) << error.toStdString();
  ASSERT_EQ(loaded.items.size(), 1u);
  const std::vector<LostValue>& lost = loaded.items[0].content->lost;
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0].id, 0x1013u);
  EXPECT_EQ(lost[0].size, 12345);
  EXPECT_EQ(lost[1].id, 0x1000u);
  EXPECT_EQ(lost[1].size, -1);

  // The first layout: version 1 in the header and the body, nothing that identifies the PST beyond
  // its size, no lost values after the content.
  content->lost.clear();
  ASSERT_TRUE(WriteSnapshot(path, snapshot, &error, {}, {})) << error.toStdString();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray bytes = file.readAll();
  file.close();
  const qint64 bodyAt = kSnapshotHeaderSize + qFromLittleEndian<qint32>(bytes.constData()) +
                        qFromLittleEndian<qint32>(bytes.constData() + 4);
  qToLittleEndian<qint32>(1, bytes.data() + 12);
  qToBigEndian<quint32>(1, bytes.data() + bodyAt + 4);  // after the magic
  bytes.remove(bodyAt + 16, 12);                         // after the size: the time and the null hash
  bytes.chop(4);                                         // the empty count of lost values
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
  file.close();
  Snapshot old;
  ASSERT_TRUE(ReadSnapshot(path, &old, &error)) << error.toStdString();
  ASSERT_EQ(old.items.size(), 1u);
  ASSERT_TRUE(old.items[0].content);
  EXPECT_TRUE(old.items[0].content->lost.empty());
}

// A snapshot that does not fit on the disk fails with the reason in words and leaves the last good
// snapshot at its path as it was (it once replaced it with a file cut short at 8 KB).
TEST(SnapshotFile, AFullDiskKeepsTheLastSnapshot) {
  pelinor::test::SmallFileSystem disk(512 * 1024);
  if (!disk.IsMounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const QString path = disk.Path() + "/s.svspt";
  Snapshot small;
  small.pstPath = "/nowhere/a.pst";
  small.items.push_back({ItemSource::Recovered, 0x200024, 0, nullptr});
  QString error;
  ASSERT_TRUE(WriteSnapshot(path, small, &error, {}, {})) << error.toStdString();
  QFile before(path);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray good = before.readAll();
  before.close();

  ASSERT_TRUE(disk.FillLeaving(8192));
  // Larger than the room left: one that a write buffer holds whole until the commit, and one that
  // meets the full disk on the way.
  for (const int count : {1000, 20000}) {
    SCOPED_TRACE(count);
    Snapshot large = small;
    for (int i = 1; i < count; ++i) large.items.push_back({ItemSource::Recovered, quint32(0x200024 + 32 * i), i, nullptr});
    error.clear();
    EXPECT_FALSE(WriteSnapshot(path, large, &error, {}, {}));
    EXPECT_TRUE(error.contains("the disk is full")) << error.toStdString();
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), good);
  }
  Snapshot loaded;
  ASSERT_TRUE(ReadSnapshot(path, &loaded, &error)) << error.toStdString();
  EXPECT_EQ(loaded.items.size(), 1u);
  EXPECT_EQ(QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"filler", "s.svspt"}));
}
