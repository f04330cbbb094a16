/*
 * Declares the file layout constants, page type bytes, node id types and the fixed node ids of a
 * store, with helpers that build and take apart node ids. Checksums and block signatures forward
 * to the pstformat reader, and block encoding is implemented in PstFormat.cpp. The Put helpers
 * write little-endian values in place and need the array to be large enough already. The Append
 * helpers grow the array first, and the Get helpers read the same layout back.
 */
#pragma once
// Layout constants and little-endian helpers of the Unicode personal folders file format.

#include "companions/pstformat/Encoding.h"

#include <QByteArray>
#include <cstdint>

namespace pelinor::pst {

// File layout.
constexpr std::uint64_t kPageSize = 512;
constexpr std::uint64_t kBlockAlign = 64;
constexpr std::uint64_t kFirstAMapOffset = 0x4400;
// 496 bitmap bytes, each of 8 bits, each bit covering 64 bytes: 496 × 8 × 64 = 253952 bytes per
// allocation map page.
constexpr std::uint64_t kAMapCoverage = 496 * 8 * 64;  // bytes mapped by one allocation map page
constexpr std::uint64_t kHeaderSize = 564;
constexpr int kMaxBlockData = 8176;                    // 8192 less the block trailer
constexpr int kBlockTrailerSize = 16;
// The largest heap item; PstHeapBuilder::Allocate asserts it, and StoreVariableValue moves
// anything bigger to a subnode.
constexpr int kMaxHeapItem = 3580;

// Page types.
constexpr std::uint8_t kPageBbt = 0x80;
constexpr std::uint8_t kPageNbt = 0x81;
constexpr std::uint8_t kPageFMap = 0x82;
constexpr std::uint8_t kPagePMap = 0x83;
constexpr std::uint8_t kPageAMap = 0x84;
constexpr std::uint8_t kPageFPMap = 0x85;
constexpr std::uint8_t kPageDList = 0x86;

// Node id types (low five bits of a node id).
enum NidType : std::uint32_t {
  kNidTypeHid = 0x00,
  kNidTypeInternal = 0x01,
  kNidTypeNormalFolder = 0x02,
  kNidTypeSearchFolder = 0x03,
  kNidTypeNormalMessage = 0x04,
  kNidTypeAttachment = 0x05,
  kNidTypeAssocMessage = 0x08,
  kNidTypeHierarchyTable = 0x0D,
  kNidTypeContentsTable = 0x0E,
  kNidTypeAssocContentsTable = 0x0F,
  // Type given to every subnode that holds a value too big for the heap.
  kNidTypeLtp = 0x1F,
};

// The index sits above the five type bits: MakeNid(0x1F, 0x400) is 0x801F, and kNidRootFolder
// 0x122 splits into index 9 and type 2.
constexpr std::uint32_t MakeNid(std::uint32_t type, std::uint32_t index) { return (index << 5) | type; }
constexpr std::uint32_t NidIndex(std::uint32_t nid) { return nid >> 5; }
constexpr std::uint32_t NidTypeOf(std::uint32_t nid) { return nid & 0x1F; }
// Keeps the index and replaces only the type: NidWithType(0x122, 0x0D) is 0x12D.
constexpr std::uint32_t NidWithType(std::uint32_t nid, std::uint32_t type) { return (nid & ~0x1Fu) | type; }

// Fixed node ids of every store.
constexpr std::uint32_t kNidMessageStore = 0x21;
constexpr std::uint32_t kNidNameToIdMap = 0x61;
constexpr std::uint32_t kNidNormalFolderTemplate = 0xA1;
constexpr std::uint32_t kNidSearchFolderTemplate = 0xC1;
constexpr std::uint32_t kNidRootFolder = 0x122;
constexpr std::uint32_t kNidSearchManagementQueue = 0x1E1;
constexpr std::uint32_t kNidSearchActivityList = 0x201;
constexpr std::uint32_t kNidReserved1 = 0x241;
constexpr std::uint32_t kNidSearchDomainObject = 0x261;
constexpr std::uint32_t kNidSearchGathererQueue = 0x281;
constexpr std::uint32_t kNidSearchGathererDescriptor = 0x2A1;
constexpr std::uint32_t kNidReserved2 = 0x2E1;
constexpr std::uint32_t kNidReserved3 = 0x301;
constexpr std::uint32_t kNidSearchGathererFolderQueue = 0x321;
// These ids end in the table types 0x0D to 0x0F and beyond, not in a folder or internal type.
constexpr std::uint32_t kNidHierarchyTableTemplate = 0x60D;
constexpr std::uint32_t kNidContentsTableTemplate = 0x60E;
constexpr std::uint32_t kNidAssocContentsTableTemplate = 0x60F;
constexpr std::uint32_t kNidSearchContentsTableTemplate = 0x610;
constexpr std::uint32_t kNidSmpTemplate = 0x611;
constexpr std::uint32_t kNidTombstoneTableTemplate = 0x612;
constexpr std::uint32_t kNidLazyPurgeTableTemplate = 0x613;
constexpr std::uint32_t kNidAttachmentTable = 0x671;
constexpr std::uint32_t kNidRecipientTable = 0x692;
constexpr std::uint32_t kNidTopOfPersonalFolders = 0x8022;
constexpr std::uint32_t kNidSearchRoot = 0x8042;
// The standard folders of a new store, with the ids Outlook gives them.
constexpr std::uint32_t kNidDeletedItems = 0x8062;
// Each standard folder id steps the index by one, which adds 0x20, and keeps type 2.
constexpr std::uint32_t kNidInbox = 0x8082;
constexpr std::uint32_t kNidOutbox = 0x80A2;
constexpr std::uint32_t kNidSentItems = 0x80C2;
constexpr std::uint32_t kNidIpmViews = 0x80E2;
constexpr std::uint32_t kNidIpmCommonViews = 0x8102;
constexpr std::uint32_t kNidCalendar = 0x8122;
constexpr std::uint32_t kNidContacts = 0x8142;
constexpr std::uint32_t kNidJournal = 0x8162;
constexpr std::uint32_t kNidNotes = 0x8182;
constexpr std::uint32_t kNidTasks = 0x81A2;
constexpr std::uint32_t kNidDrafts = 0x81C2;
constexpr std::uint32_t kNidRssFeeds = 0x81E2;
constexpr std::uint32_t kNidJunkEmail = 0x8202;
constexpr std::uint32_t kNidFreebusyData = 0x8222;

// The checksum, the block encodings and the signatures are the reader's.
inline std::uint32_t ComputeCrc(const void* data, std::size_t size) { return pstformat::FormatCrc(data, size); }
// Covers the whole array.
inline std::uint32_t ComputeCrc(const QByteArray& data) { return ComputeCrc(data.constData(), static_cast<std::size_t>(data.size())); }

// Encoding of the data of external blocks (header byte 513): none or the "compressible"
// byte substitution; internal blocks and pages are never encoded.
constexpr std::uint8_t kCryptNone = 0;
constexpr std::uint8_t kCryptPermute = 1;
void EncodeBlockData(QByteArray& data, std::uint8_t cryptMethod);
void DecodeBlockData(QByteArray& data, std::uint8_t cryptMethod);

// Signature of a block or page from its file offset and id.
inline std::uint16_t ComputeSignature(std::uint64_t ib, std::uint64_t bid) { return pstformat::BlockSignature(ib, bid); }

// Little-endian writers into a byte array.
inline void Put8(QByteArray& b, int at, std::uint8_t v) { b[at] = static_cast<char>(v); }
// The low byte comes first, so Put16(b, 0, 0x1234) writes 0x34 then 0x12. The bytes at at and at +
// 1 must already exist.
inline void Put16(QByteArray& b, int at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
// Byte i gets bits 8i to 8i+7, so the least significant byte comes first.
inline void Put32(QByteArray& b, int at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void Put64(QByteArray& b, int at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The array grows by the value's size, then the value is written at the old end.
inline void Append16(QByteArray& b, std::uint16_t v) { const int at = b.size(); b.resize(at + 2); Put16(b, at, v); }
inline void Append32(QByteArray& b, std::uint32_t v) { const int at = b.size(); b.resize(at + 4); Put32(b, at, v); }
inline void Append64(QByteArray& b, std::uint64_t v) { const int at = b.size(); b.resize(at + 8); Put64(b, at, v); }

inline std::uint16_t Get16(const QByteArray& b, int at) {
  // Each byte goes through uint8_t first, so bytes of 0x80 and above are not sign-extended into
  // the result.
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
}
inline std::uint32_t Get32(const QByteArray& b, int at) {
  std::uint32_t v = 0;
  // The loop starts from the highest byte and shifts it up: bytes 0x78 0x56 0x34 0x12 read back as
  // 0x12345678.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}
inline std::uint64_t Get64(const QByteArray& b, int at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

}  // namespace pelinor::pst
