#pragma once
// The records through which the PST engine library hands a recovered item to the program:
// raw property values, property bags (also the item header of WM_PST_ITEM), recipients,
// attachments and the message record. The engine creates and fills them; the program reads
// them and frees what is left. Both sides compile this header and link the same code.
//
// Memory rules shared by both sides: CQMPropertyData::m_pData is allocated with new[] and
// freed with delete[]; every record and list entry is allocated with new and freed with
// delete by its owner as stated on each class.

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/OleDateTime.h"

class CQMPropertyData;
class CQMNamedProperty;
class CQMPropertyBag;
class CQMRecipient;
class CQMAttachmentInfo;

using CQMPropertyList = QList<CQMPropertyData*>;
using CQMNamedPropertyList = QList<CQMNamedProperty*>;
using CQMRecipientPtrList = QList<CQMRecipient*>;
using CQMAttachmentPtrList = QList<CQMAttachmentInfo*>;

// One raw MAPI property value, possibly damaged, truncated or stored with the wrong type.
class CQMPropertyData {
public:
  // Upper bound of the bytes read for a display text (property grid); larger values are cut
  // there, so that a huge value (attachment data) is never decoded or dumped whole.
  static constexpr std::uint32_t kDisplayReadLimit = 64u * 1024u;

  CQMPropertyData() = default;
  CQMPropertyData(std::int32_t id, std::uint32_t type) : m_nId(id), m_nType(type) {}
  CQMPropertyData(const CQMPropertyData&) = delete;
  CQMPropertyData& operator=(const CQMPropertyData&) = delete;
  ~CQMPropertyData();

  std::int32_t m_nId = 0;        // upper 16 bits of the property tag; above 0x7FFF when named
  std::uint32_t m_nType = 0;     // PT_ value
  QString m_strFile;             // file holding the whole value; empty when it is in memory
  std::uint8_t* m_pData = nullptr;  // the value in memory (new[]), or null
  std::uint32_t m_nSize = 0;     // bytes at m_pData
  // Windows code page of the value's 8-bit text; 0 means none known (Windows-1252 is used).
  std::uint32_t m_nCodePage = 0;

  // Replaces the value in memory with a copy of size bytes (m_nId, m_nType stay).
  void SetValue(const void* data, std::uint32_t size);
  // Frees m_pData and zeroes m_nSize, m_nId and m_nType. Never deletes m_strFile's file.
  void Clear();

  std::uint32_t GetTag() const;
  std::uint8_t GetBool() const;
  std::uint32_t GetULong() const;
  std::int64_t GetInt64() const;
  bool ReadFileTime(std::uint64_t& fileTime) const;
  bool ToOleDate(OleDateTime& date) const;

  // The whole value (the spill file's content when m_strFile is set), at most limit bytes;
  // a null array when there is nothing or the file cannot be read.
  QByteArray ReadValue(std::uint32_t limit = UINT32_MAX) const;
  // Text from raw bytes: UTF-16 or 8-bit text in the value's code page, by heuristics.
  QString DecodeText(const std::uint8_t* bytes, std::uint32_t size) const;
  QString GetStoredText() const;
  QString GetString() const;
  // GetString of at most kDisplayReadLimit bytes of the value: for display only.
  QString GetDisplayString() const;
  // The values of a multi-valued property of variable-size values, as stored: a count, an offset
  // per value, then the values. Damaged offsets are left out; offsetCount gets the offsets read.
  QList<QByteArray> GetMultiValues(int* offsetCount = nullptr) const;
  int GetMultiStrings(QStringList& list, QString& joined) const;
  QString GetBytesText() const;
  int GetSubjectPrefixLength(int& count) const;
  QString GetTypeName() const;
  static QString GetTypeName(std::uint32_t type);
  // The property grid's texts: hex bytes, and the value text (left as passed where no rule
  // sets it).
  void FormatValue(QString& hexText, QString& valueText) const;
  QString FormatLocalTime() const;
  QString FormatDate() const;

private:
  QString StringValue(std::uint32_t limit) const;
};

// One named property: its numeric id, property set and name, and its value.
class CQMNamedProperty {
public:
  CQMNamedProperty() = default;
  CQMNamedProperty(const CQMNamedProperty&) = delete;
  CQMNamedProperty& operator=(const CQMNamedProperty&) = delete;
  ~CQMNamedProperty();

  std::uint32_t m_nId = 0;   // the id the program looks it up by (above 0x7FFF); 0 when none
  QString m_strGuid;         // property set, as text
  QString m_strName;         // string name; empty for a numeric name
  CQMPropertyData* m_pValue = nullptr;  // owned

  // Deletes the value, zeroes the id and empties both strings.
  void Clear();
};

// What of an item's embedded messages is read: this many levels below the item, and this many in
// all (a damaged file can nest them without end, or name the same ones over and over).
constexpr int kMaxEmbeddingLevels = 7;
constexpr int kMaxEmbeddedMessages = 1000;

// A value the file names but whose data could not be recovered: a body of the item, or the
// data of one of its attachments.
struct CQMLostValue {
  // Ids that name no property: the item's own properties as a whole, where they could not be read
  // and what its folder's list gives of it stands in for them; and some of them, where the file
  // lost part of them (which ones cannot be told).
  static constexpr std::uint32_t kOwnProperties = 0x10000;
  static constexpr std::uint32_t kSomeOwnProperties = 0x10001;

  std::uint32_t m_nId = 0;     // property id: a body, or PR_ATTACH_DATA_BIN (0x3701) for an attachment
  QString m_strName;           // the attachment's file name; empty for a value of the item itself
  std::int64_t m_nSize = -1;   // size the file gives (PR_ATTACH_SIZE for an attachment); -1: unknown
  // An embedded message (an attachment, 0x3701) left out of what was read, and why. A cut with
  // m_nSize >= 0 tells how many were left out for that reason in all (the item's TooMany line,
  // and the summary where the lines naming each were too many to show).
  // Repeat: a message read already elsewhere in the item (a sound file gives each its own).
  enum class Cut : std::uint8_t { None, Loop, TooDeep, TooMany, Repeat };
  Cut m_cut = Cut::None;
  // A value of the item itself read in part: the bytes of it that were read and handed on.
  std::int64_t m_nKept = 0;
  // A sound value of the item itself larger than the most the program reads of one value: that
  // most (the value is not read at all); -1 otherwise.
  std::int64_t m_nLimit = -1;

  // One sentence saying what is missing, e.g. the attachment "a.pdf" (19 KB) could not be recovered.
  QString Describe() const;
};
using CQMLostValueList = QList<CQMLostValue>;

// The sentences of every lost value, one a line; empty when nothing is lost.
QString DescribeLostValues(const CQMLostValueList& lost);

// The properties of one message, recipient or attachment; also the item header of
// WM_PST_ITEM, where the three locators and the marker name the item to the engine.
class CQMPropertyBag {
public:
  static inline const QString kDefaultDatePattern = QStringLiteral("%a %m/%d/%Y %I:%M %p");

  CQMPropertyBag() = default;
  CQMPropertyBag(const CQMPropertyBag&) = delete;
  CQMPropertyBag& operator=(const CQMPropertyBag&) = delete;
  ~CQMPropertyBag();

  std::uint64_t m_nLocator1 = 0;  // opaque to the program
  std::uint32_t m_nLocator2 = 0;  // opaque to the program
  std::uint64_t m_nLocator3 = 0;  // opaque to the program
  std::uint64_t m_nEngineData = 0;  // engine's own, not used by the program
  CQMPropertyList m_lstValues;         // further values owned by the bag; engine's own
  CQMPropertyList* m_pTagged = nullptr;      // ids up to 0x7FFF; may be null
  CQMNamedPropertyList* m_pNamed = nullptr;  // named properties; may be null
  CQMPropertyData* m_pExtra = nullptr;       // owned, engine's own; may be null
  std::uint8_t m_bMarked = 0;                // 1 marks the item
  // Of an item (or its header): what the engine found it could not recover.
  CQMLostValueList m_lstLost;

  // Adds a tagged value (creating the list) or a named entry; the bag takes ownership.
  CQMPropertyData* AddTagged(std::int32_t id, std::uint32_t type, const void* data, std::uint32_t size);
  CQMNamedProperty* AddNamed(std::uint32_t id, std::uint32_t type, const void* data, std::uint32_t size,
                             const QString& guid = QString(), const QString& name = QString());

  CQMPropertyData* FindProperty(std::uint32_t id) const;
  std::uint32_t GetULong(std::uint32_t id) const;
  QString GetString(std::uint32_t id) const;
  std::uint32_t GetAttachSize() const;
  std::uint8_t IsMarked() const { return m_bMarked; }
  CQMPropertyList* GetTaggedProperties() const { return m_pTagged; }
  CQMNamedPropertyList* GetNamedProperties() const { return m_pNamed; }

  // Derived texts of an item or attachment.
  bool GetDateField(int which, OleDateTime& date) const;
  QString GetDateText(std::uint32_t id) const;
  QString GetDisplayDate(const QString& pattern, std::uint8_t unknownText) const;
  QString GetMessageIdOrDateKey(QString& key) const;
  // The body in every form the item holds (plain text, RTF, HTML), each tagged with its id: what
  // tells apart items whose other keys agree.
  QByteArray GetBodyContent() const;
  QString GetYearTableName(int newestYear, std::uint8_t perYear) const;
  QString GetAttachFileName() const;

  void ClearTagged();
  void ClearNamed();
  void Clear();
};

// One recipient of a message.
class CQMRecipient {
public:
  CQMRecipient() = default;
  CQMRecipient(const CQMRecipient&) = delete;
  CQMRecipient& operator=(const CQMRecipient&) = delete;
  ~CQMRecipient();

  CQMPropertyBag* m_pProps = nullptr;  // owned

  void GetAddress(QString& displayName, QString& addressType, QString& address,
                  std::uint32_t& recipientType) const;
  QString GetSmtpAddress() const;
  QString GetExAddress() const;
  // Deletes the bag.
  void Release();
};

class CQMRecipientList {
public:
  CQMRecipientList() = default;
  CQMRecipientList(const CQMRecipientList&) = delete;
  CQMRecipientList& operator=(const CQMRecipientList&) = delete;
  ~CQMRecipientList();

  CQMRecipientPtrList* m_pList = nullptr;  // owned, entries owned
  CQMPropertyData* m_pExtra = nullptr;     // owned, engine's own

  int GetCount() const;
  CQMRecipient* GetAt(int index) const;
  QString JoinByType(std::uint32_t id, std::uint32_t recipientType) const;
  QString GetToNames() const;
  void DeleteEntries();
  void Clear();
};

// One attachment of a message.
class CQMAttachmentInfo {
public:
  CQMAttachmentInfo() = default;
  CQMAttachmentInfo(const CQMAttachmentInfo&) = delete;
  CQMAttachmentInfo& operator=(const CQMAttachmentInfo&) = delete;
  ~CQMAttachmentInfo();

  std::uint8_t m_bKeep = 0;  // 1: the file at m_strFile must survive the record
  QString m_strFile;         // path the attachment was saved to
  std::uint64_t m_nEngineData1[3] = {0, 0, 0};  // engine's own
  QString m_strEngineText1;                     // engine's own
  QString m_strFileName;     // file name the engine may supply; preferred by GetFileName
  QString m_strEngineText2;                     // engine's own
  std::uint64_t m_nEngineData2[3] = {0, 0, 0};  // engine's own
  CQMPropertyData* m_pEngineValues[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};  // owned
  std::uint64_t m_nEngineData3 = 0;             // engine's own
  CQMPropertyBag* m_pProps = nullptr;           // owned: the attachment's properties

  CQMPropertyBag* GetProperties() const { return m_pProps; }
  std::uint32_t GetAttachMethod() const;
  bool IsEmbeddedMessage() const;
  std::uint32_t GetSize() const;
  QString GetFileName() const;
  // Deletes an unkept attachment file (only one inside the program's private temporary
  // folder), then the bag and the engine values.
  void Clear();
};

class CQMAttachmentList {
public:
  CQMAttachmentList() = default;
  CQMAttachmentList(const CQMAttachmentList&) = delete;
  CQMAttachmentList& operator=(const CQMAttachmentList&) = delete;
  ~CQMAttachmentList();

  std::uint64_t m_nEngineData = 0;          // engine's own
  CQMAttachmentPtrList* m_pList = nullptr;  // owned, entries owned
  CQMPropertyData* m_pExtra = nullptr;      // owned, engine's own

  CQMAttachmentPtrList* GetList() const { return m_pList; }
  int GetCount() const;
  CQMAttachmentInfo* GetAt(int index) const;
  void DeleteEntries();
  void Clear();
};

// The full contents of one message. The program constructs it empty, the engine fills it
// (GetPSTMessageInformation) and empties it (RelesePSTData).
class CQMMessageInfo {
public:
  CQMMessageInfo() = default;
  CQMMessageInfo(const CQMMessageInfo&) = delete;
  CQMMessageInfo& operator=(const CQMMessageInfo&) = delete;
  ~CQMMessageInfo();

  QString m_strEngineText;          // engine's own
  std::uint8_t m_bEngineFlag = 0;   // engine's own
  QString m_strEngineTexts[6];      // engine's own
  CQMRecipientList* m_pRecipients = nullptr;    // owned; may be null
  CQMAttachmentList* m_pAttachments = nullptr;  // owned; may be null
  CQMPropertyBag* m_pProps = nullptr;           // owned; may be null

  CQMRecipientList* GetRecipients() const { return m_pRecipients; }
  CQMAttachmentList* GetAttachments() const { return m_pAttachments; }
  CQMPropertyBag* GetProperties() const { return m_pProps; }
  // Deletes the recipient list, the attachment list and the bag; the pointers become null.
  void ReleaseParts();
};
