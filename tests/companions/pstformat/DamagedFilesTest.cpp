// Salvage over a smoke pass of the damaged corpus: every variant is read whole without a
// crash or hang, and the damage the reader is built to survive loses nothing it need not.
#include "companions/pstformat/Bytes.h"
#include "tests/companions/pstformat/DamagedCorpus.h"
#include "tests/companions/pstformat/FormatTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace pstformat;
using namespace pstformat::test;

namespace {

QString Sample(const QString& name) {
  for (const QString& f : SampleFiles())
    if (QFileInfo(f).fileName() == name) return f;
  return {};
}

}  // namespace

TEST(PstFormatDamage, SmokePassReadsEveryVariantWhole) {
  QTemporaryDir dir;
  int variants = 0;
  for (const QString& name : {QStringLiteral("pstsdk-sample2.pst"), QStringLiteral("tika-testPST_variousBodyTypes.pst"),
                              QStringLiteral("javalibpst-dist-list.pst")}) {
    const QString source = Sample(name);
    PELINOR_REQUIRE(!source.isEmpty(), "no sample PST files");
    const OurFigures sound = ReadEverything(source);
    ASSERT_TRUE(sound.opened);
    for (const DamageVariant& v : DamageRecipe(source, false)) {
      SCOPED_TRACE((name + " " + v.name).toStdString());
      const QString path = WriteVariant(source, v, dir.path());
      ASSERT_FALSE(path.isEmpty());
      QElapsedTimer timer;
      timer.start();
      const OurFigures got = ReadEverything(path);
      EXPECT_LT(timer.elapsed(), 20000);
      // Damage to what only indexes, names or lists the items costs none of them.
      if (v.name.startsWith("name-to-id-map") || v.name.startsWith("root-hierarchy") ||
          v.name.startsWith("nbt-root") || v.name.startsWith("bbt-root") || v.name.startsWith("amap") ||
          v.name == "truncated-99") {
        EXPECT_TRUE(got.opened);
        EXPECT_EQ(got.items, sound.items);
      }
      ++variants;
    }
  }
  EXPECT_GE(variants, 40);
}

TEST(PstFormatDamage, UnreadableHierarchyIsRebuiltFromParentLinks) {
  const QString source = Sample("tika-testPST_variousBodyTypes.pst");
  PELINOR_REQUIRE(!source.isEmpty(), "no sample PST files");
  QTemporaryDir dir;
  DamageVariant zeroed;
  for (const DamageVariant& v : DamageRecipe(source, false))
    if (v.name == "root-hierarchy-zeroed") zeroed = v;
  ASSERT_FALSE(zeroed.name.isEmpty());
  const QString path = WriteVariant(source, zeroed, dir.path());
  FolderItems sound, damaged;
  ASSERT_TRUE(ReadWithLibrary(source, &sound));
  ASSERT_TRUE(ReadWithLibrary(path, &damaged));
  // The same folders with the same items, in place of an empty tree.
  EXPECT_EQ(QStringList(damaged.keys()), QStringList(sound.keys()));
  for (auto it = sound.begin(); it != sound.end(); ++it)
    EXPECT_EQ(damaged[it.key()].size(), it.value().size()) << it.key().toStdString();

  MessageStore store;
  QString reason, detail;
  ASSERT_TRUE(store.Open(path, &reason, &detail));
  bool rebuilt = false;
  EXPECT_FALSE(store.SubFolders(kNidRootFolder, &rebuilt).empty());
  EXPECT_TRUE(rebuilt);
}

TEST(PstFormatDamage, LostNameToIdMapLeavesNamedPropertiesUnnamed) {
  const QString source = Sample("javalibpst-dist-list.pst");
  PELINOR_REQUIRE(!source.isEmpty(), "no sample PST files");
  QTemporaryDir dir;
  for (const DamageVariant& v : DamageRecipe(source, false)) {
    if (v.name != "name-to-id-map-zeroed") continue;
    MessageStore store;
    QString reason, detail;
    ASSERT_TRUE(store.Open(WriteVariant(source, v, dir.path()), &reason, &detail)) << reason.toStdString();
    EXPECT_FALSE(store.NamesReadable());
    EXPECT_EQ(store.Names().Size(), 0u);
    return;
  }
  FAIL() << "no name-to-id map variant";
}

TEST(PstFormatDamage, RefusalsSayWhyInOneSentence) {
  QTemporaryDir dir;
  struct Case {
    QByteArray bytes;
    QString says;
  };
  QByteArray badVersion(1024, '\0');
  badVersion.replace(0, 4, "!BDN");
  badVersion[10] = char(99);
  for (const Case& c : {Case{QByteArray("plain text, not a mail file at all"), "not a PST or OST file"},
                        Case{QByteArray(4096, 'x'), "not a PST or OST file"},
                        Case{badVersion, "header is damaged"}}) {
    QFile f(dir.filePath("x.pst"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.bytes);
    f.close();
    MessageStore store;
    QString reason, detail;
    EXPECT_FALSE(store.Open(f.fileName(), &reason, &detail));
    EXPECT_TRUE(reason.contains(c.says)) << reason.toStdString();
    EXPECT_EQ(reason.count('.'), 1) << reason.toStdString();
    EXPECT_FALSE(reason.contains('\n'));
  }
}

// A node-index leaf page whose checksum fails (aspose-test.ost: the page at 0x8400 holds the 8
// messages of one folder) keeps every entry that checks out on its own, whether the page is
// reached through the index or only by the scan of the file's pages (its parent page zeroed).
TEST(PstFormatDamage, NodeIndexPageThatFailsItsChecksumKeepsTheEntriesThatCheckOut) {
  const QString source = Sample("aspose-test.ost");
  PELINOR_REQUIRE(!source.isEmpty(), "the sample aspose-test.ost not found");
  constexpr qint64 kLeaf = 0x8400, kRoot = 0xC000, kEntrySize = 32;
  struct Case {
    const char* name;
    std::vector<qint64> badEntries;  // entries whose data block id is made one the file lacks
    bool zeroRoot;
    int readable;
  };
  const Case cases[] = {
      {"checksum-only", {}, false, 8},
      {"checksum-only-scanned", {}, true, 8},
      {"one-entry-bad", {3}, false, 7},
      {"one-entry-bad-scanned", {3}, true, 7},
      {"all-entries-bad", {0, 1, 2, 3, 4, 5, 6, 7}, false, 0},
      {"all-entries-bad-scanned", {0, 1, 2, 3, 4, 5, 6, 7}, true, 0},
  };
  QFile in(source);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray sound = in.readAll();
  std::vector<uint32_t> nids;
  for (int i = 0; i < 8; ++i) nids.push_back(uint32_t(U64(sound, kLeaf + i * kEntrySize)));
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray bytes = sound;
    ASSERT_EQ(bytes[0x85BB], '\0');
    bytes[0x85BB] = 0x01;  // in the page's unused tail: only its checksum notices
    for (qint64 e : c.badEntries) {
      const qint64 at = kLeaf + e * kEntrySize + 8;
      for (int b = 0; b < 8; ++b) bytes[at + b] = char(b == 0 ? 0x7C : 0x7F);
    }
    if (c.zeroRoot) bytes.replace(kRoot, 512, QByteArray(512, '\0'));
    const QString path = dir.filePath(QString::fromLatin1(c.name) + ".ost");
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    MessageStore store;
    QString reason, detail;
    ASSERT_TRUE(store.Open(path, &reason, &detail)) << reason.toStdString();
    int readable = 0;
    for (uint32_t nid : nids) readable += store.OpenMessage(nid).IsValid() ? 1 : 0;
    EXPECT_EQ(readable, c.readable);
    const SalvageReport salvage = store.Nodes().Salvage();
    EXPECT_TRUE(salvage.nodeTreeDamaged);
    // A page the scan alone reaches may be a freed one: only pages of the index are counted.
    EXPECT_EQ(salvage.damagedPages, c.zeroRoot ? 0 : 1);
    // The other messages of the folder are where they were.
    EXPECT_TRUE(store.OpenMessage(0x200164).IsValid());
  }
}
