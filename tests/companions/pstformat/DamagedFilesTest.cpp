// Salvage over a smoke pass of the damaged corpus: every variant is read whole without a
// crash or hang, and the damage the reader is built to survive loses nothing it need not.
#include "tests/companions/pstformat/DamagedCorpus.h"
#include "tests/companions/pstformat/FormatTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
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
