#pragma once
// The layout of a personal folders file as the reader and the writer both see it: node ids,
// page types, header fields, B-tree pages and their entries, the trailers of pages and blocks,
// allocation maps, heaps, the B-trees on them, property types and table headers. ANSI files use 4-byte ids and offsets, Unicode files 8-byte ones.

#include <cstddef>
#include <cstdint>

namespace pstformat {
inline namespace layout {

// ---- node ids ----

// Node id types (low five bits of a node id).
enum NidType : uint32_t {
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
  kNidTypeLtp = 0x1F,
};

constexpr uint32_t MakeNid(uint32_t type, uint32_t index) { return (index << 5) | type; }
constexpr uint32_t NidIndex(uint32_t nid) { return nid >> 5; }
constexpr uint32_t NidTypeOf(uint32_t nid) { return nid & 0x1F; }
constexpr uint32_t NidWithType(uint32_t nid, uint32_t type) { return (nid & ~0x1Fu) | type; }
constexpr bool IsFolderNid(uint32_t nid) {
  return NidTypeOf(nid) == kNidTypeNormalFolder || NidTypeOf(nid) == kNidTypeSearchFolder;
}
// A folder, or one of its tables: they share the folder's index.
constexpr bool SharesFolderIndex(uint32_t nid) {
  return IsFolderNid(nid) || (NidTypeOf(nid) >= kNidTypeHierarchyTable && NidTypeOf(nid) <= kNidTypeAssocContentsTable);
}

// Fixed node ids of every store.
constexpr uint32_t kNidMessageStore = 0x21;
constexpr uint32_t kNidNameToIdMap = 0x61;
constexpr uint32_t kNidNormalFolderTemplate = 0xA1;
constexpr uint32_t kNidSearchFolderTemplate = 0xC1;
constexpr uint32_t kNidRootFolder = 0x122;
constexpr uint32_t kNidSearchManagementQueue = 0x1E1;
constexpr uint32_t kNidSearchActivityList = 0x201;
constexpr uint32_t kNidReserved1 = 0x241;
constexpr uint32_t kNidSearchDomainObject = 0x261;
constexpr uint32_t kNidSearchGathererQueue = 0x281;
constexpr uint32_t kNidSearchGathererDescriptor = 0x2A1;
constexpr uint32_t kNidReserved2 = 0x2E1;
constexpr uint32_t kNidReserved3 = 0x301;
constexpr uint32_t kNidSearchGathererFolderQueue = 0x321;
constexpr uint32_t kNidHierarchyTableTemplate = 0x60D;
constexpr uint32_t kNidContentsTableTemplate = 0x60E;
constexpr uint32_t kNidAssocContentsTableTemplate = 0x60F;
constexpr uint32_t kNidSearchContentsTableTemplate = 0x610;
constexpr uint32_t kNidSmpTemplate = 0x611;
constexpr uint32_t kNidTombstoneTableTemplate = 0x612;
constexpr uint32_t kNidLazyPurgeTableTemplate = 0x613;
constexpr uint32_t kNidAttachmentTable = 0x671;
constexpr uint32_t kNidRecipientTable = 0x692;
constexpr uint32_t kNidTopOfPersonalFolders = 0x8022;
constexpr uint32_t kNidSearchRoot = 0x8042;
// The standard folders of a new store, with the ids Outlook gives them.
constexpr uint32_t kNidDeletedItems = 0x8062;
constexpr uint32_t kNidInbox = 0x8082;
constexpr uint32_t kNidOutbox = 0x80A2;
constexpr uint32_t kNidSentItems = 0x80C2;
constexpr uint32_t kNidIpmViews = 0x80E2;
constexpr uint32_t kNidIpmCommonViews = 0x8102;
constexpr uint32_t kNidCalendar = 0x8122;
constexpr uint32_t kNidContacts = 0x8142;
constexpr uint32_t kNidJournal = 0x8162;
constexpr uint32_t kNidNotes = 0x8182;
constexpr uint32_t kNidTasks = 0x81A2;
constexpr uint32_t kNidDrafts = 0x81C2;
constexpr uint32_t kNidRssFeeds = 0x81E2;
constexpr uint32_t kNidJunkEmail = 0x8202;
constexpr uint32_t kNidFreebusyData = 0x8222;

// ---- pages ----

constexpr uint8_t kPageBbt = 0x80;
constexpr uint8_t kPageNbt = 0x81;
constexpr uint8_t kPageFMap = 0x82;
constexpr uint8_t kPagePMap = 0x83;
constexpr uint8_t kPageAMap = 0x84;
constexpr uint8_t kPageFPMap = 0x85;
constexpr uint8_t kPageDList = 0x86;

// The density list page and the first allocation map page, at the same offsets in every file.
constexpr uint64_t kDensityListOffset = 0x4200;
constexpr uint64_t kFirstAMapOffset = 0x4400;
// Files with 4 KiB pages keep their first allocation map further on.
constexpr uint64_t kFirstAMapOffset4k = 0x22000;

// A B-tree page: where its entries end and its count, largest count, entry size and level are
// kept, and where its trailer begins.
struct BTPageLayout {
  int size, entriesEnd, countAt, maxAt, entrySizeAt, levelAt, trailerAt;
};
constexpr BTPageLayout kBTPageAnsi{512, 496, 496, 497, 498, 499, 500};
constexpr BTPageLayout kBTPageUnicode{512, 488, 488, 489, 490, 491, 496};
constexpr BTPageLayout kBTPageUnicode4k{4096, 4056, 4056, 4058, 4060, 4061, 4072};

// Trailers of pages (type, type again, signature, ...) and of blocks (data size, signature,
// ...): where the checksum and the id are within the trailer. ANSI files keep the 4-byte id
// before the checksum, Unicode files the checksum before the 8-byte id.
struct TrailerLayout {
  int size, crcAt, bidAt;
};
constexpr int kTrailerTypeAt = 0;         // pages: the page type, repeated in the next byte
constexpr int kTrailerDataSizeAt = 0;     // blocks: bytes of data before the padding
constexpr int kTrailerSignatureAt = 2;
constexpr TrailerLayout kPageTrailerAnsi{12, 8, 4};
constexpr TrailerLayout kPageTrailerUnicode{16, 4, 8};
constexpr TrailerLayout kPageTrailerUnicode4k{24, 4, 8};
constexpr TrailerLayout kBlockTrailerAnsi{12, 8, 4};
constexpr TrailerLayout kBlockTrailerUnicode{16, 4, 8};
constexpr TrailerLayout kBlockTrailerUnicode4k{24, 4, 8};
// Blocks of files with 4 KiB pages may be stored deflated (zlib): their trailer also gives the
// size of the data once inflated (the block index gives the size stored).
constexpr int kBlockTrailerInflatedAt = 18;
constexpr int kMaxBlockData4k = 65536;
// Blocks start on 64-byte boundaries (512 in files with 4 KiB pages) and take at most 8 KiB with
// their trailer.
constexpr int kBlockAlign = 64;
constexpr int kBlockAlign4k = 512;
constexpr int kMaxBlockBytes = 8192;
constexpr int MaxBlockData(const TrailerLayout& trailer) { return kMaxBlockBytes - trailer.size; }

// ---- allocation maps ----

// An allocation map page has one bit per 64 bytes in its 496 bytes of map, most significant bit
// first; the pages of the map itself begin the space it maps.
constexpr int kAMapBytes = 496;
constexpr uint64_t kAMapCoverage = uint64_t(kAMapBytes) * 8 * kBlockAlign;

// ---- B-tree entries ----

// A block reference (BREF): block id, then file offset.
struct BlockRef {
  uint64_t bid = 0;
  uint64_t ib = 0;
  bool operator==(const BlockRef&) const = default;
};

// Field offsets of the B-tree entries for ids of `width` bytes (4 or 8). Unicode entries carry
// 4 bytes of padding at the end.
struct EntryLayout {
  int width;
  // Index entry (BTENTRY): key, then a BREF of the child page.
  constexpr int BTKey() const { return 0; }
  constexpr int BTChild() const { return width; }
  constexpr int BTEntrySize() const { return 3 * width; }
  // Node entry (NBTENTRY): node id, data block, subnode block, parent node id.
  constexpr int NbtNid() const { return 0; }
  constexpr int NbtBidData() const { return width; }
  constexpr int NbtBidSub() const { return 2 * width; }
  constexpr int NbtParent() const { return 3 * width; }
  constexpr int NbtEntryMin() const { return 3 * width + 4; }
  constexpr int NbtEntrySize() const { return NbtEntryMin() + Padding(); }
  // Block entry (BBTENTRY): BREF, data size, reference count.
  constexpr int BbtRef() const { return 0; }
  constexpr int BbtSize() const { return 2 * width; }
  constexpr int BbtRefCount() const { return 2 * width + 2; }
  constexpr int BbtEntryMin() const { return 2 * width + 4; }
  constexpr int BbtEntrySize() const { return BbtEntryMin() + Padding(); }
  constexpr int Padding() const { return width == 8 ? 4 : 0; }
};
constexpr EntryLayout kEntriesAnsi{4};
constexpr EntryLayout kEntriesUnicode{8};

// ---- internal blocks ----

// Data trees (XBLOCK, XXBLOCK): type, level, count, total bytes, then block ids. Subnode blocks
// (SLBLOCK, SIBLOCK): type, level, count (and 4 bytes of padding in Unicode files), then
// entries of node id, data block and subnode block (leaves) or node id and child block.
constexpr uint8_t kBlockTypeDataTree = 0x01;
constexpr uint8_t kBlockTypeSubnodes = 0x02;
constexpr int kInternalTypeAt = 0;
constexpr int kInternalLevelAt = 1;
constexpr int kInternalCountAt = 2;
constexpr int kDataTreeTotalAt = 4;
constexpr int kDataTreeHeaderSize = 8;
constexpr int SubnodeHeaderSize(int width) { return width == 8 ? 8 : 4; }
constexpr int SubnodeLeafEntrySize(int width) { return 3 * width; }
constexpr int SubnodeIndexEntrySize(int width) { return 2 * width; }

// ---- heap on node ----

constexpr uint8_t kHeapSignature = 0xEC;
constexpr uint8_t kHeapClientTable = 0x7C;
constexpr uint8_t kHeapClientBTree = 0xB5;
constexpr uint8_t kHeapClientProperties = 0xBC;

// Each block of a heap begins with the offset of its page map. The first block's header goes on
// with the heap signature, the client signature, the user root and the fill levels of blocks 0 to
// 7; every 128th block from block 8 on lists the fill levels of itself and the 127 after it.
constexpr int kHeapPageMapAt = 0;
constexpr int kHeapSignatureAt = 2;
constexpr int kHeapClientAt = 3;
constexpr int kHeapUserRootAt = 4;
constexpr int kHeapFillLevelsAt = 8;
constexpr int kHeapHeaderSize = 12;
constexpr int kHeapPageHeaderSize = 2;
constexpr int kHeapBitmapFillLevelsAt = 2;
constexpr int kHeapBitmapHeaderSize = 66;
constexpr bool IsHeapBitmapBlock(size_t block) { return block >= 8 && (block - 8) % 128 == 0; }
// The page map: items allocated, items freed, then the offset of each item and the end of the
// last.
constexpr int kPageMapCountAt = 0;
constexpr int kPageMapFreeAt = 2;
constexpr int kPageMapOffsetsAt = 4;
constexpr int kMaxHeapItems = 2047;
constexpr int kMaxHeapItem = 3580;

// A heap id: the block in its high 16 bits, the item (from 1) in the 11 bits above the low five,
// which are zero (a node id otherwise).
constexpr bool IsHeapId(uint32_t hnid) { return (hnid & 0x1F) == 0; }
constexpr size_t HeapIdBlock(uint32_t hid) { return hid >> 16; }
constexpr uint32_t HeapIdIndex(uint32_t hid) { return (hid >> 5) & 0x7FF; }
constexpr uint32_t MakeHeapId(size_t block, uint32_t index) { return (uint32_t(block) << 16) | (index << 5); }

// A B-tree on the heap: its header item (type, key size, data size, index levels, root), then
// nodes of records (leaves) or of keys and child heap ids.
constexpr int kBthTypeAt = 0;
constexpr int kBthKeySizeAt = 1;
constexpr int kBthDataSizeAt = 2;
constexpr int kBthLevelsAt = 3;
constexpr int kBthRootAt = 4;
constexpr int kBthHeaderSize = 8;

// ---- property and table contexts ----

// Property types as the file stores them.
enum PropType : uint16_t {
  kTypeInt16 = 0x0002,
  kTypeInt32 = 0x0003,
  kTypeFloat = 0x0004,
  kTypeDouble = 0x0005,
  kTypeCurrency = 0x0006,
  kTypeAppTime = 0x0007,
  kTypeError = 0x000A,
  kTypeBoolean = 0x000B,
  kTypeObject = 0x000D,
  kTypeInt64 = 0x0014,
  kTypeString8 = 0x001E,
  kTypeUnicode = 0x001F,
  kTypeSysTime = 0x0040,
  kTypeGuid = 0x0048,
  kTypeBinary = 0x0102,
  kTypeMultiInt32 = 0x1003,
  kTypeMultiUnicode = 0x101F,
  kTypeMultiBinary = 0x1102,
};

// Size of a type stored in place (in a table row or, up to four bytes, in a property entry);
// 0 for a type stored through a heap id or subnode.
constexpr int FixedTypeSize(uint16_t type) {
  switch (type) {
    case kTypeBoolean: return 1;
    case kTypeInt16: return 2;
    case kTypeInt32:
    case kTypeFloat:
    case kTypeError: return 4;
    case kTypeDouble:
    case kTypeCurrency:
    case kTypeAppTime:
    case kTypeInt64:
    case kTypeSysTime: return 8;
    default: return 0;
  }
}
// Fixed-size types whose value a property context entry holds in place of a heap id.
constexpr bool IsInlineType(uint16_t type) {
  const int size = FixedTypeSize(type);
  return size > 0 && size <= 4;
}

// A property context entry: property id (the key), then type and value or heap or node id.
constexpr int kPropertyKeySize = 2;
constexpr int kPropertyDataSize = 6;

// The table header (TCINFO): type, column count, where the 4-, 2- and 1-byte cells end and the
// row size, the row index's B-tree header, the row matrix, a deprecated index, then the columns
// (tag, cell offset, cell size, existence bit).
constexpr int kTcInfoTypeAt = 0;
constexpr int kTcInfoColumnCountAt = 1;
constexpr int kTcInfoEnd4At = 2;
constexpr int kTcInfoEnd2At = 4;
constexpr int kTcInfoEnd1At = 6;
constexpr int kTcInfoRowSizeAt = 8;
constexpr int kTcInfoRowIndexAt = 10;
constexpr int kTcInfoRowsAt = 14;
constexpr int kTcInfoIndexAt = 18;
constexpr int kTcInfoColumnsAt = 22;
constexpr int kColumnTagAt = 0;
constexpr int kColumnOffsetAt = 4;
constexpr int kColumnSizeAt = 6;
constexpr int kColumnBitAt = 7;
constexpr int kColumnSize = 8;
// Every row begins with its row id (the object's node id where it has one) and a version.
constexpr uint16_t kPidLtpRowId = 0x67F2;
constexpr uint16_t kPidLtpRowVer = 0x67F3;
// The row index: B-tree records of row id and row number.
constexpr int kRowIndexKeySize = 4;
constexpr int kRowIndexDataSize = 4;

// ---- name-to-id map ----

// The properties of the map node: bucket count, the GUID stream (16 bytes each), the entry stream,
// the string stream (each name a 4-byte byte count and UTF-16 text, padded to 4 bytes) and the
// hash buckets from kPidNameFirstBucket on.
constexpr uint16_t kPidNameBucketCount = 0x0001;
constexpr uint16_t kPidNameGuidStream = 0x0002;
constexpr uint16_t kPidNameEntryStream = 0x0003;
constexpr uint16_t kPidNameStringStream = 0x0004;
constexpr uint16_t kPidNameFirstBucket = 0x1000;
// An entry (and a bucket entry): the number, string offset or name hash; the GUID index shifted
// left by one with the low bit set for names; the property index, its id less kFirstNamedId.
constexpr int kNameEntrySize = 8;
constexpr int kNameEntryValueAt = 0;
constexpr int kNameEntryKindAt = 4;
constexpr int kNameEntryIndexAt = 6;
constexpr uint16_t kNameGuidPsMapi = 1;
constexpr uint16_t kNameGuidPublicStrings = 2;
constexpr uint16_t kNameGuidFirstInStream = 3;
constexpr int kGuidSize = 16;
constexpr uint16_t kFirstNamedId = 0x8000;

// ---- header ----

// Fields of the header at the same place in both formats.
constexpr int kHeaderMagicAt = 0;           // "!BDN"
constexpr int kHeaderCrcPartialAt = 4;      // of the 471 bytes from kHeaderClientAt
constexpr int kHeaderClientAt = 8;          // "SM" personal, "SO" offline, "AB" address book
constexpr int kHeaderVersionAt = 10;        // 14 or 15 ANSI, 23 Unicode, 36 Unicode with 4 KiB pages
constexpr int kHeaderClientVersionAt = 12;
constexpr int kHeaderPlatformCreateAt = 14;
constexpr int kHeaderPlatformAccessAt = 15;
constexpr int kHeaderPartialCrcBytes = 471;
constexpr uint32_t kHeaderMagic = 0x4E444221;
// Format versions: ANSI files 14 or 15, Unicode from 23, Unicode with 4 KiB pages 36 and 37.
constexpr uint16_t kFormatVersionAnsi = 14;
constexpr uint16_t kFormatVersionAnsiLarge = 15;
constexpr uint16_t kFormatVersionUnicode = 23;
constexpr uint16_t kFormatVersion4k = 36;
constexpr uint16_t kFormatVersion4kLast = 37;
constexpr uint16_t kClientPst = 0x4D53;
constexpr uint16_t kClientOst = 0x4F53;
constexpr uint16_t kClientPab = 0x4241;

// Fields of the root structure, from its start.
struct RootLayout {
  int fileEof, amapLast, amapFree, pmapFree, nbt, bbt, amapValid;
};

struct HeaderLayout {
  int size;
  int bidNextPage, bidNextBlock, unique, nidCounters, root, cryptMethod;
  RootLayout rootFields;
  constexpr int Root(int field) const { return root + field; }
};
constexpr HeaderLayout kHeaderAnsi{512, 28, 24, 32, 36, 164, 461, {4, 8, 12, 16, 20, 28, 36}};
constexpr HeaderLayout kHeaderUnicode{564, 32, 516, 40, 44, 180, 513, {4, 12, 20, 28, 36, 52, 68}};
// Unicode only: the full checksum over the 516 bytes from kHeaderClientAt, the sentinel byte
// and the header's own free maps, unused since allocation map pages.
constexpr int kHeaderCrcFullAt = 524;
constexpr int kHeaderFullCrcBytes = 516;
constexpr int kHeaderSentinelAt = 512;
constexpr int kHeaderFreeMapsAt = 256;

}  // namespace layout
}  // namespace pstformat
