#pragma once
// A thin C++ layer over libpff: owned handles, error text with libpff's whole backtrace,
// and conversion of record sets into plain property values.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include <libpff.h>

namespace pstengine {

struct ItemDeleter {
  void operator()(libpff_item_t* item) const;
};
using PffItem = std::unique_ptr<libpff_item_t, ItemDeleter>;

// One property value as the file stores it. Named properties (ids from 0x8000) carry
// what the file's name-to-id map says about them, when it says anything.
struct RawProperty {
  uint32_t id = 0;
  uint32_t type = 0;
  QByteArray data;
  bool hasName = false;
  bool numericName = false;
  uint32_t nameNumber = 0;
  QString guid;  // "{xxxxxxxx-xxxx-...}"
  QString name;
};
using PropertyList = std::vector<RawProperty>;

enum class ItemSource : uint32_t { Allocated = 0, Recovered = 1, Orphan = 2 };

class PffFile {
 public:
  PffFile();
  ~PffFile();
  PffFile(const PffFile&) = delete;
  PffFile& operator=(const PffFile&) = delete;

  // Opens by UTF-8 path; on failure the error text holds libpff's whole backtrace.
  bool Open(const QString& path, QString* error);
  void Close();
  bool IsOpen() const { return m_open; }

  // 32, 64 or 65 (64-bit with 4 KiB pages); 'p', 'o' or 'a'.
  int FormatBits() const;
  int ContentType() const;

  PffItem RootFolder(QString* error = nullptr);
  PffItem MessageStore();
  PffItem ItemById(uint32_t identifier, QString* error = nullptr);

  // Runs libpff's recovery of deleted items; returns false when it failed or was aborted.
  bool RecoverItems(QString* error);
  // Asks a running recovery (or any long libpff read) to stop; safe from another thread.
  void SignalAbort();

  int RecoveredCount();
  int OrphanCount();
  PffItem RecoveredItem(int index);
  PffItem OrphanItem(int index);
  PffItem ItemFrom(ItemSource source, uint32_t identifier, int index);

  libpff_file_t* Handle() const { return m_file; }

 private:
  libpff_file_t* m_file = nullptr;
  bool m_open = false;
};

// Error text of a libpff error (its backtrace), and frees it.
QString TakeErrorText(void* error);

// Item helpers.
uint32_t ItemIdentifier(libpff_item_t* item);
int ItemType(libpff_item_t* item);
bool IsFolderType(int itemType);
QString FolderName(libpff_item_t* folder);
int SubFolderCount(libpff_item_t* folder);
PffItem SubFolder(libpff_item_t* folder, int index);
int SubMessageCount(libpff_item_t* folder);
PffItem SubMessage(libpff_item_t* folder, int index);
int SubAssociatedCount(libpff_item_t* folder);

// Every property of the given record set of an item (the message's own set is 0).
PropertyList ReadRecordSet(libpff_item_t* item, int setIndex);
int RecordSetCount(libpff_item_t* item);

// Recipients: one property list per recipient.
std::vector<PropertyList> ReadRecipients(libpff_item_t* message);

int AttachmentCount(libpff_item_t* message);
PffItem Attachment(libpff_item_t* message, int index);
// 'd' data, 'i' embedded item, 'r' reference, 0 unknown.
int AttachmentKind(libpff_item_t* attachment);
// The attachment's data; false when it cannot be read whole.
bool AttachmentData(libpff_item_t* attachment, QByteArray* data, qint64 limit = -1);
qint64 AttachmentDataSize(libpff_item_t* attachment);
PffItem EmbeddedItem(libpff_item_t* attachment);

// Value lookups in a property list.
const RawProperty* FindProperty(const PropertyList& props, uint32_t id);
QString PropertyText(const RawProperty* prop);
QString DecodeAnsi(const QByteArray& bytes);
uint32_t PropertyULong(const RawProperty* prop);

}  // namespace pstengine
