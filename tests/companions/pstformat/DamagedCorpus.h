#pragma once
// The recipe of the damaged corpus: variants of a sound file with truncations, and zeroed or
// flipped pages of the header, the B-trees, the allocation map, the name-to-id map, the
// hierarchy and contents tables and data blocks. Deterministic for a given seed.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace pstformat::test {

struct DamageVariant {
  QString name;         // says what was damaged, e.g. "nbt-root-zeroed"
  qint64 truncateTo = -1;
  struct Range {
    qint64 offset;
    qint64 size;
    bool flip;  // flip the bytes (xor 0xFF at a few places) instead of zeroing them
  };
  std::vector<Range> ranges;
};

// The variants of one file; `full` adds random data-block damage per seed beyond the fixed set.
std::vector<DamageVariant> DamageRecipe(const QString& source, bool full, uint32_t seed = 1);

// Writes the damaged copy; returns its path (empty when the source cannot be read).
QString WriteVariant(const QString& source, const DamageVariant& variant, const QString& folder);

// What our reader gets out of a file: whether it opened and how many items it read (folder
// items and orphans), reading every property, recipient and attachment on the way.
struct OurFigures {
  bool opened = false;
  int folders = 0;
  int items = 0;
};
OurFigures ReadEverything(const QString& path);

// Items the export tools read and write out for a file (-1 when the tool is missing or timed
// out).
int PffExportItemCount(const QString& path);
int ReadPstItemCount(const QString& path);

}  // namespace pstformat::test
