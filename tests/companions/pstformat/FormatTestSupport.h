#pragma once
// Helpers for the format library's tests: our reading of a file as a folder tree, and what
// libpff's and libpst's export tools write for it.

#include "companions/pstformat/MessageStore.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace pstformat::test {

struct ItemSummary {
  QString kind;  // the export tool's item kind ("Message", "Appointment", ...)
  bool hasSubject = false;
  QString subject;
  QString subjectWithoutPrefix;  // ours only, where the subject has a prefix
  QString body;
  QByteArray html, rtf;  // the export tool's only: its HTML and its RTF body files
  int recipients = -1;  // -1: not known
  // Attachment file names as the export tool writes them, with their bytes.
  QMap<QString, QByteArray> attachmentData;
  int attachments = -1;
  int embeddedMessages = 0;  // attached messages (their own content is not summarized)
  QString messageClass;      // ours only
};

// Folder path ("a/b") below the root folder -> the folder's items in order.
using FolderItems = QMap<QString, std::vector<ItemSummary>>;

// Our reading of the file; false when the file is refused.
bool ReadWithLibrary(const QString& path, FolderItems* out, QString* reason = nullptr);

struct OracleRun {
  bool ran = false;     // the tool exists and ran
  bool opened = false;  // it read the file
  FolderItems folders;
};
// libpff's export tool in items mode.
OracleRun RunPffExport(const QString& path);
// libpst's readpst with deleted items, one file per item: only item counts per folder.
OracleRun RunReadPst(const QString& path);
// readpst with deleted items and one file per item and per attachment (-S): each item's kind
// ("Appointment" for a calendar file, "Contact" for a vCard, else "Message"), subject header,
// attachment bytes by the file name readpst gives them, and attached messages.
OracleRun RunReadPstItems(const QString& path);

QString NormalizedSubject(const QString& subject);
// A body as the export tools and our reader are compared: CR-LF as LF, without trailing NULs or
// white space.
QString NormalizedBody(QString text);
// The export tools replace these characters in folder names.
QString ExportName(QString name);

// Every sample PST/OST of the fixture folder.
QStringList SampleFiles();

// Gives row `row` of the folder's contents table (one block, its rows in the heap) the row id that
// id picks from the table's row ids, its cells left as they were, and seals the block again: a
// table whose row names a message it was not written for, with nothing else damaged. The row ids
// before the change; none, with the reason in *why, where the table is not laid out so.
std::vector<uint32_t> RenameContentsRow(const QString& pst, uint32_t folder, int row,
                                        const std::function<uint32_t(const std::vector<uint32_t>&)>& id, QString* why);

// Gives the last entry of the data tree (a block of block ids, one level, two ids or more) whose
// first block begins with leading the id that last makes of the tree's own id and its ids, and
// seals the block again: a tree that names itself, or a block again, with nothing else damaged.
// False, with the reason in *why, where no such tree is found.
bool RenameLastDataBlock(const QString& pst, const QByteArray& leading,
                         const std::function<uint64_t(uint64_t tree, const std::vector<uint64_t>& ids)>& last,
                         QString* why);

}  // namespace pstformat::test
