// The archive encoding of the data files: exact bytes, the length forms, 8-bit texts, cut and
// damaged input, and the temporary-file-and-rename save.

#include "jobs/DataArchive.h"
#include "tests/support/SmallFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

QByteArray TextBytes(const QString& text) {
  CDataArchiveWriter writer;
  writer.WriteText(text);
  return writer.Bytes();
}

TEST(DataArchiveTest, WritesTextsInTheExactBytes) {
  EXPECT_EQ(TextBytes(""), Hex("fffeff00"));
  EXPECT_EQ(TextBytes("abc"), Hex("fffeff03610062006300"));
  EXPECT_TRUE(TextBytes(QString(300, 'x')).startsWith(Hex("fffeffff2c01")));

  // The bounds of the length forms are 254 and 65533 code units.
  const struct {
    int units;
    QByteArray head;
  } forms[] = {
      {254, Hex("fffefffe")},
      {255, Hex("fffeffffff00")},
      {65533, Hex("fffeffff fdff")},
      {65534, Hex("fffeffffffff feff0000")},
      {70000, Hex("fffeffffffff 70110100")},
  };
  for (const auto& form : forms) {
    const QString text(form.units, QChar(0x00e9));
    const QByteArray bytes = TextBytes(text);
    EXPECT_EQ(bytes.left(form.head.size()), form.head) << form.units;
    EXPECT_EQ(bytes.size(), form.head.size() + 2 * form.units) << form.units;
    CDataArchiveReader reader(bytes);
    QString back;
    ASSERT_TRUE(reader.ReadText(back)) << form.units;
    EXPECT_EQ(back, text);
    EXPECT_TRUE(reader.AtEnd());
  }

  // A character outside the Basic Multilingual Plane counts two code units.
  const QString smile = QString::fromUtf8("a\xF0\x9F\x98\x80");
  EXPECT_EQ(TextBytes(smile), Hex("fffeff03 6100 3dd8 00de"));
}

TEST(DataArchiveTest, RoundTripsASequenceOfValues) {
  CDataArchiveWriter writer;
  writer.WriteInt32(0);
  writer.WriteInt32(-2);
  writer.WriteInt64(0x0123456789abcdefLL);
  writer.WriteTextList({});
  writer.WriteTextList({"one", "", "dré"});
  writer.WriteText("end");
  EXPECT_TRUE(writer.Bytes().startsWith(Hex("00000000 feffffff efcdab8967452301 00000000 03000000")));

  CDataArchiveReader reader(writer.Bytes());
  qint32 a = 1, b = 0;
  qint64 c = 0;
  QStringList empty, list;
  QString end;
  ASSERT_TRUE(reader.ReadInt32(a) && reader.ReadInt32(b) && reader.ReadInt64(c));
  ASSERT_TRUE(reader.ReadTextList(empty) && reader.ReadTextList(list) && reader.ReadText(end));
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, -2);
  EXPECT_EQ(c, 0x0123456789abcdefLL);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_EQ(list, (QStringList{"one", "", "dré"}));
  EXPECT_EQ(end, "end");
  EXPECT_TRUE(reader.AtEnd());
}

TEST(DataArchiveTest, ReadsUntaggedAndWideLengthForms) {
  const struct {
    QByteArray bytes;
    QString text;
  } cases[] = {
      {Hex("03 616263"), "abc"},                            // 8-bit, one-byte length
      {Hex("02 e980"), QString::fromUtf8("é€")},           // Windows-1252
      {Hex("00"), ""},
      {Hex("ff 0200 6162"), "ab"},                          // 8-bit, 16-bit length
      {Hex("ff ffff 02000000 6162"), "ab"},                 // 8-bit, 32-bit length
      {Hex("ff ffff ffffffff 0200000000000000 6162"), "ab"},
      {Hex("fffeff ff 0100 7a00"), "z"},                    // longer forms than needed still read
      {Hex("fffeff ff ffff 01000000 7a00"), "z"},
      {Hex("fffeff ff ffff ffffffff 0100000000000000 7a00"), "z"},
  };
  for (const auto& c : cases) {
    CDataArchiveReader reader(c.bytes);
    QString text;
    ASSERT_TRUE(reader.ReadText(text)) << c.bytes.toHex().constData();
    EXPECT_EQ(text, c.text) << c.bytes.toHex().constData();
    EXPECT_TRUE(reader.AtEnd()) << c.bytes.toHex().constData();
  }
}

TEST(DataArchiveTest, ACutOrDamagedValueFailsAndKeepsWhatCameBefore) {
  CDataArchiveWriter writer;
  writer.WriteTextList({"first", "second"});
  const QByteArray whole = writer.Bytes();
  for (int cut = 0; cut < whole.size(); ++cut) {
    CDataArchiveReader reader(whole.left(cut));
    QStringList texts;
    EXPECT_FALSE(reader.ReadTextList(texts)) << cut;
    EXPECT_TRUE(reader.Failed());
    const int firstEnd = 4 + 4 + 10;
    EXPECT_EQ(texts, cut >= firstEnd ? QStringList{"first"} : QStringList{}) << cut;
    QString more;
    EXPECT_FALSE(reader.ReadText(more));  // reading stays failed
  }

  // Lengths far beyond the data fail without allocating them.
  for (const char* hex : {"fffeff ff ffff feffffff", "fffeff ff ffff ffffffff ffffffffffffff7f",
                          "fffeff ff ffff ffffffff ffffffffffffffff", "ff ffff ffffffff 0000000000000080"}) {
    CDataArchiveReader reader(Hex(hex));
    QString text = "kept";
    EXPECT_FALSE(reader.ReadText(text)) << hex;
    EXPECT_EQ(text, "kept");
  }
  CDataArchiveReader huge(Hex("ffffff7f 03616263"));
  QStringList texts;
  EXPECT_FALSE(huge.ReadTextList(texts));
  EXPECT_EQ(texts, QStringList{"abc"});
}

// A short smoke pass of random mutations over archive bytes: never a crash, never a hang.
TEST(DataArchiveTest, FuzzSmokePass) {
  CDataArchiveWriter writer;
  writer.WriteInt32(0);
  writer.WriteTextList({"alpha", QString(300, 'b'), ""});
  writer.WriteInt64(7);
  writer.WriteTextList({"x"});
  const QByteArray seed = writer.Bytes();
  std::mt19937 random(20261214);
  for (int round = 0; round < 20000; ++round) {
    QByteArray bytes = seed;
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      const int at = static_cast<int>(random() % (bytes.size() + 1));
      switch (random() % 4) {
        case 0: if (at < bytes.size()) bytes[at] = static_cast<char>(random()); break;
        case 1: bytes.truncate(at); break;
        case 2: bytes.insert(at, static_cast<char>(0xFF)); break;
        default: if (at < bytes.size()) bytes.remove(at, 1 + static_cast<int>(random() % 4)); break;
      }
    }
    CDataArchiveReader reader(bytes);
    qint32 n;
    qint64 big;
    QStringList list;
    QString text;
    reader.ReadInt32(n);
    reader.ReadTextList(list);
    reader.ReadInt64(big);
    reader.ReadTextList(list);
    while (!reader.Failed() && !reader.AtEnd()) reader.ReadText(text);
    ASSERT_LE(reader.Position(), bytes.size());
  }
}

TEST(DataArchiveTest, SavesThroughATemporaryFileAndLoadsBack) {
  const QString path = DataFilePath("ArchiveTest.dat");
  EXPECT_TRUE(path.endsWith("Tarvox Pelinor/ArchiveTest.dat")) << path.toStdString();
  QByteArray bytes;
  QString error = "untouched";
  QFile::remove(path);
  EXPECT_FALSE(LoadDataFile(path, bytes, &error));
  EXPECT_EQ(error, "untouched");  // a missing file is not an error text

  ASSERT_TRUE(SaveDataFile(path, Hex("fffeff00"), &error));
  ASSERT_TRUE(SaveDataFile(path, Hex("fffeff03610062006300"), &error));
  ASSERT_TRUE(LoadDataFile(path, bytes, &error));
  EXPECT_EQ(bytes, Hex("fffeff03610062006300"));
  EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({"ArchiveTest*"}, QDir::Files),
            QStringList{"ArchiveTest.dat"});  // no temporary file left behind

  // A folder that cannot take the file keeps the old content and gives a reason.
  const QString blocked = DataFilePath("Blocked");
  QDir().mkpath(blocked);
  EXPECT_FALSE(SaveDataFile(blocked, Hex("00"), &error));
  EXPECT_FALSE(error.isEmpty());
  QDir(blocked).removeRecursively();
}

// A save on a disk that is full fails and leaves the file of the last save as it was: the bytes a
// save writes are only buffered at first, and a commit of the short file would put it in the old
// one's place (a last-export record or a list of targets emptied on a full disk).
TEST(DataArchiveTest, ASaveOnAFullDiskKeepsTheLastSave) {
  pelinor::test::SmallFileSystem disk(256 * 1024);
  if (!disk.IsMounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const QString path = disk.Path() + QStringLiteral("/record.dat");
  QString error;
  ASSERT_TRUE(SaveDataFile(path, Hex("fffeff00"), &error)) << error.toStdString();
  QFile filler(disk.Path() + QStringLiteral("/filler"));
  ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
  const QByteArray block(4096, 'f');
  while (filler.write(block) == block.size() && filler.flush()) {
  }
  filler.close();
  EXPECT_FALSE(SaveDataFile(path, QByteArray(3000, 'n'), &error));
  EXPECT_FALSE(error.isEmpty());
  QByteArray bytes;
  ASSERT_TRUE(LoadDataFile(path, bytes, &error));
  EXPECT_EQ(bytes, Hex("fffeff00"));
}

// A FIFO in a data file's place (a mapping, a last-export record) is never waited on: the load
// fails at once saying why, and a save does not write into it.
TEST(DataArchiveTest, AFifoInTheFilesPlaceIsNeitherReadNorWritten) {
  const QString path = DataFilePath("FifoTest.dat");
  QFile::remove(path);
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  QByteArray bytes;
  QString error;
  auto load = std::async(std::launch::async, [&] { return LoadDataFile(path, bytes, &error); });
  if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // A writer that comes and goes releases a load blocked in the FIFO's open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    ADD_FAILURE() << "the load waited on the FIFO";
  }
  EXPECT_FALSE(load.get());
  EXPECT_EQ(error, "it is not a regular file");

  error.clear();
  EXPECT_FALSE(SaveDataFile(path, Hex("fffeff00"), &error));
  EXPECT_FALSE(error.isEmpty());
  struct stat info;
  ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  QFile::remove(path);
}

}  // namespace
