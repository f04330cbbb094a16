/*
 * Checks the record types built from property bags: lookups that choose between a bag's tagged and
 * named lists, recipient and attachment list positions and clearing, joining recipient names by
 * type, attachment accessors, and the deletion of attachment files when a message record is freed.
 * Bags come from MakeBag, Bytes and Utf16. The tests write raw members such as m_pList, m_pProps
 * and m_pExtra directly and leave it to the owning object to free them when it is cleared or goes
 * out of scope.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "engine/records/QMRecords.h"
#include "tests/engine/records/RecordSamples.h"
#include "tests/support/TestSupport.h"

#include "platform/Folders.h"

using samples::Bytes;
using samples::MakeBag;
using samples::Utf16;

namespace {

// Property type codes handed to MakeBag, AddTagged and AddNamed: kLong goes with four
// little-endian bytes from Bytes, kUnicode with text from Utf16.
constexpr std::uint32_t kLong = 3, kUnicode = 31;

// Builds a heap recipient whose bag holds its type at 0x0C15 and its name at 0x3001; the caller
// places it in a recipient list. The type is written as one low byte followed by three zeros, so
// only values up to 255 come out unchanged.
CQMRecipient* Recipient(std::uint32_t type, const QString& name) {
  auto* recipient = new CQMRecipient;
  // release() hands the bag's raw pointer to the recipient's m_pProps.
  recipient->m_pProps = MakeBag({{0x0C15, kLong, Bytes({int(type), 0, 0, 0})},
                                 {0x3001, kUnicode, Utf16(name)}})
                            .release();
  return recipient;
}

TEST(Records, FindPropertyLooksInTheListThatMatchesTheId) {
  auto bag = MakeBag({{0x3001, kUnicode, Utf16(QStringLiteral("first"))},
                      {0x3001, kUnicode, Utf16(QStringLiteral("second"))}});
  const QByteArray misplacedNamed = Utf16(QStringLiteral("misplaced named"));
  // AddTagged puts an id above 0x7FFF into the tagged list, where a lookup of that id must not
  // find it.
  bag->AddTagged(0x8002, kUnicode, misplacedNamed.constData(), std::uint32_t(misplacedNamed.size()));
  CQMNamedProperty* hollow = bag->AddNamed(0x8001, kUnicode, nullptr, 0);
  // Deleting the value and nulling the pointer leaves a named entry with no value, which the
  // lookup of 0x8001 has to step over before it reaches the real entry.
  delete hollow->m_pValue;
  hollow->m_pValue = nullptr;
  // A null slot in the named list has to be skipped as well, without being dereferenced.
  bag->m_pNamed->append(nullptr);
  const QByteArray named = Utf16(QStringLiteral("named"));
  bag->AddNamed(0x8001, kUnicode, named.constData(), std::uint32_t(named.size()));
  const QByteArray misplacedTagged = Utf16(QStringLiteral("misplaced tagged"));
  // AddNamed with an id below 0x8000 puts the entry into the named list, where a lookup of 0x3002
  // must not find it.
  bag->AddNamed(0x3002, kUnicode, misplacedTagged.constData(), std::uint32_t(misplacedTagged.size()));

  const struct {
    std::uint32_t id;
    QString text;
  } cases[] = {
      {0x3001, QStringLiteral("first")},  // the value nearer the head wins
      {0x8001, QStringLiteral("named")},  // an entry without a value is passed over
      {0x8002, QString()},                // ids above 0x7FFF never look at the tagged list
      {0x3002, QString()},                // lower ids never look at the named list
      {0x8003, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(bag->GetString(c.id), c.text);
    // FindProperty returns non-null exactly when GetString finds text, so both must honour the
    // same list choice and skipping rules.
    EXPECT_EQ(bag->FindProperty(c.id) != nullptr, !c.text.isEmpty());
  }

  // A default bag has no lists: the lookups return null and the numeric getters return 0.
  CQMPropertyBag empty;
  EXPECT_EQ(empty.FindProperty(0x3001), nullptr);
  EXPECT_EQ(empty.FindProperty(0x8001), nullptr);
  EXPECT_EQ(empty.GetULong(0x0E20), 0u);
  EXPECT_EQ(empty.GetAttachSize(), 0u);
}

TEST(Records, ListPositionsAndClearing) {
  CQMRecipientList recipients;
  EXPECT_EQ(recipients.GetCount(), 0);
  // An empty list answers GetAt with null and does not fail.
  EXPECT_EQ(recipients.GetAt(0), nullptr);
  recipients.m_pList = new CQMRecipientPtrList{Recipient(1, QStringLiteral("A")), Recipient(2, QStringLiteral("B"))};
  // m_pExtra is set so that Clear can be shown to free it and null it.
  recipients.m_pExtra = new CQMPropertyData;
  const struct {
    int index;
    bool found;
  } cases[] = {{-1, false}, {0, true}, {1, true}, {2, false}};
  for (const auto& c : cases) EXPECT_EQ(recipients.GetAt(c.index) != nullptr, c.found) << c.index;

  // DeleteEntries frees the entries but keeps the list object; only Clear deletes the list and
  // nulls m_pList and m_pExtra.
  recipients.DeleteEntries();
  EXPECT_EQ(recipients.GetCount(), 0);
  ASSERT_NE(recipients.m_pList, nullptr) << "DeleteEntries keeps the list";
  recipients.Clear();
  EXPECT_EQ(recipients.m_pList, nullptr);
  EXPECT_EQ(recipients.m_pExtra, nullptr);

  CQMAttachmentList attachments;
  attachments.m_pList = new CQMAttachmentPtrList{new CQMAttachmentInfo};
  EXPECT_EQ(attachments.GetCount(), 1);
  EXPECT_NE(attachments.GetAt(0), nullptr);
  EXPECT_EQ(attachments.GetAt(1), nullptr);

  auto bag = MakeBag({{0x3001, kUnicode, Utf16(QStringLiteral("x"))}, {0x8001, kLong, Bytes({1, 0, 0, 0})}});
  // An extra value and m_pExtra are added so that Clear is shown to empty m_lstValues and reset
  // m_pExtra, which ClearTagged and ClearNamed leave alone.
  bag->m_lstValues.append(new CQMPropertyData);
  bag->m_pExtra = new CQMPropertyData;
  // ClearTagged and ClearNamed empty their lists but keep the list objects, so the getters still
  // return non-null.
  bag->ClearTagged();
  bag->ClearNamed();
  ASSERT_NE(bag->GetTaggedProperties(), nullptr);
  EXPECT_TRUE(bag->GetTaggedProperties()->isEmpty());
  ASSERT_NE(bag->GetNamedProperties(), nullptr);
  EXPECT_TRUE(bag->GetNamedProperties()->isEmpty());
  bag->Clear();
  EXPECT_EQ(bag->m_pTagged, nullptr);
  EXPECT_EQ(bag->m_pNamed, nullptr);
  EXPECT_EQ(bag->m_pExtra, nullptr);
  EXPECT_TRUE(bag->m_lstValues.isEmpty());
}

TEST(Records, JoinByTypeSkipsOtherTypesAndLeadingEmptyTexts) {
  CQMRecipientList list;
  EXPECT_EQ(list.GetToNames(), QString());
  // The list mixes a leading empty type-1 name, a type-2 name, a null slot, a recipient with no
  // bag and a later empty type-1 name.
  list.m_pList = new CQMRecipientPtrList{Recipient(1, QString()),  Recipient(1, QStringLiteral("Ann")),
                                         Recipient(2, QStringLiteral("Bob")), nullptr,
                                         new CQMRecipient,           Recipient(1, QString()),
                                         Recipient(1, QStringLiteral("Cy"))};
  // "Ann;;Cy": the leading empty text is dropped, Bob (type 2), the null slot and the bagless
  // recipient are skipped, and the later empty name keeps its slot between the two separators.
  EXPECT_EQ(list.GetToNames(), QStringLiteral("Ann;;Cy"));
  EXPECT_EQ(list.JoinByType(0x3001, 2), QStringLiteral("Bob"));
  // No recipient has type 3, so the join is empty.
  EXPECT_EQ(list.JoinByType(0x3001, 3), QString());
}

TEST(Records, AttachmentAccessors) {
  CQMAttachmentInfo attachment;
  // With no bag, the method and size getters return 0.
  EXPECT_EQ(attachment.GetAttachMethod(), 0u);
  EXPECT_EQ(attachment.GetSize(), 0u);
  // 0x3705 set to 5 makes IsEmbeddedMessage true, and the bytes 00 10 00 00 at 0x0E20 read
  // little-endian give 0x1000 = 4096.
  attachment.m_pProps = MakeBag({{0x3705, kLong, Bytes({5, 0, 0, 0})},
                                 {0x0E20, kLong, Bytes({0x00, 0x10, 0, 0})},
                                 {0x3001, kUnicode, Utf16(QStringLiteral("Minutes"))}})
                            .release();
  EXPECT_TRUE(attachment.IsEmbeddedMessage());
  EXPECT_EQ(attachment.GetSize(), 4096u);
  // An embedded message takes its file name from the 0x3001 text with ".msg" appended.
  EXPECT_EQ(attachment.GetFileName(), QStringLiteral("Minutes.msg"));
  // A stored file name that begins with a NUL character is ignored and the derived name is used.
  attachment.m_strFileName = QString(QChar(0)) + QStringLiteral("x");
  EXPECT_EQ(attachment.GetFileName(), QStringLiteral("Minutes.msg"));
  // A real stored file name is returned as it stands.
  attachment.m_strFileName = QStringLiteral("engine.msg");
  EXPECT_EQ(attachment.GetFileName(), QStringLiteral("engine.msg"));
}

// Freeing a record deletes an unkept attachment file, but only inside the program's private
// temporary folder: a record never deletes a file elsewhere.
TEST(Records, FreeingARecordDeletesOnlyUnkeptTemporaryFiles) {
  const QString temp = PrivateTempFolder() + QStringLiteral("/records-test");
  const QString outside = pelinor::test::SandboxDir() + QStringLiteral("/outside");
  ASSERT_TRUE(QDir().mkpath(temp));
  ASSERT_TRUE(QDir().mkpath(outside));
  // Creates or overwrites a one-byte file and reports whether that worked.
  auto touch = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
  };
  const struct {
    const char* name;
    QString file;     // created before the record is freed
    QString recorded; // what the record names
    std::uint8_t keep;
    bool survives;
  } cases[] = {
      {"unkept temporary file", temp + "/a.txt", temp + "/a.txt", 0, false},
      {"kept temporary file", temp + "/b.txt", temp + "/b.txt", 1, true},
      {"unkept file elsewhere", outside + "/c.txt", outside + "/c.txt", 0, true},
      {"path climbing out of the temporary folder", outside + "/d.txt", temp + "/../../outside/d.txt", 0, true},
  };
  const QString linkTarget = outside + QStringLiteral("/target.txt");
  ASSERT_TRUE(touch(linkTarget));
  const QString link = temp + QStringLiteral("/link.txt");
  // QFile::link does not replace an existing file, so a link left by an earlier run is removed
  // first.
  QFile::remove(link);
  ASSERT_TRUE(QFile::link(linkTarget, link));
  {
    // The message lives only inside this block; its destructor at the closing brace frees the
    // attachments and handles their files.
    CQMMessageInfo message;
    message.m_pAttachments = new CQMAttachmentList;
    message.m_pAttachments->m_pList = new CQMAttachmentPtrList;
    for (const auto& c : cases) {
      ASSERT_TRUE(touch(c.file)) << c.name;
      auto* attachment = new CQMAttachmentInfo;
      attachment->m_strFile = c.recorded;
      attachment->m_bKeep = c.keep;
      // Each attachment gets a value in m_pEngineValues[2], so the teardown runs with that slot
      // filled.
      attachment->m_pEngineValues[2] = new CQMPropertyData;
      message.m_pAttachments->m_pList->append(attachment);
    }
    // An unkept attachment that names the symbolic link inside the temporary folder.
    auto* linked = new CQMAttachmentInfo;
    linked->m_strFile = link;
    message.m_pAttachments->m_pList->append(linked);
    // Empty recipients and properties are attached so that the whole teardown runs with every part
    // present.
    message.m_pRecipients = new CQMRecipientList;
    message.m_pProps = new CQMPropertyBag;
  }
  for (const auto& c : cases) EXPECT_EQ(QFile::exists(c.file), c.survives) << c.name;
  EXPECT_FALSE(QFileInfo(link).isSymLink()) << "the link inside the temporary folder goes";
  EXPECT_TRUE(QFile::exists(linkTarget)) << "its target outside stays";

  CQMMessageInfo released;
  released.m_pProps = new CQMPropertyBag;
  released.m_pAttachments = new CQMAttachmentList;
  // ReleaseParts leaves all three accessors returning null, the recipients too, which were never
  // set.
  released.ReleaseParts();
  EXPECT_EQ(released.GetProperties(), nullptr);
  EXPECT_EQ(released.GetAttachments(), nullptr);
  EXPECT_EQ(released.GetRecipients(), nullptr);
}

}  // namespace
