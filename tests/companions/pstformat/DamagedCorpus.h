#pragma once
// The recipe of the damaged corpus: variants of a sound file with truncations, and zeroed or
// flipped pages of the header, the B-trees, the allocation map, the name-to-id map, the
// hierarchy and contents tables and data blocks. Deterministic for a given seed.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace pstformat::test {

struct DamageVariant {
  QString name;         // says what was damaged, e.g. "nbt-root-zeroed"
  bool seeded = false;  // made at a place the seed chose: a new seed makes another
  qint64 truncateTo = -1;
  struct Range {
    qint64 offset;
    qint64 size;
    bool flip;  // flip the bytes (xor 0xFF at a few places) instead of zeroing them
  };
  std::vector<Range> ranges;
  struct Write {
    qint64 offset;
    QByteArray bytes;  // put in place of what is there
  };
  std::vector<Write> writes;
  // Bytes taken out of the file, then bytes put in (everything after moves): -1 for none.
  qint64 deleteAt = -1, deleteSize = 0;
  qint64 insertAt = -1;
  QByteArray inserted;
};

// The variants of one file; `full` adds random damage per seed beyond the fixed set: data blocks,
// and index entries shuffled, counts raised, first keys made too large, subnode pointers bent,
// block trailers changed, bytes inserted and deleted, garbage runs, and two of them together.
// Their names begin with the kind of damage (the prefix before the seed).
std::vector<DamageVariant> DamageRecipe(const QString& source, bool full, uint32_t seed = 1);

// Writes the damaged copy; returns its path (empty when the source cannot be read).
QString WriteVariant(const QString& source, const DamageVariant& variant, const QString& folder);

// The kinds of damage made from a file's index pages and blocks, each a one-change copy (where a
// change seals the page again, "-sealed" says so): the fixed set, one variant of each kind at a
// place chosen by seed.
std::vector<DamageVariant> IndexDamage(const QString& source, uint32_t seed);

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

// Makes the damaged corpus of the files (the samples where none is given) and prints, per variant
// and in total, the items that open for reader beside pffexport and readpst, then the variants
// where either tool opens more. args: [--seeds N] [--first-seed S] [--keep DIR] [file ...]; seeds
// S to S+N-1 add random damage, the fixed set comes with the first of them. Returns the exit code.
int RunDamagedCorpus(const QStringList& args, const std::function<OurFigures(const QString&)>& reader);

}  // namespace pstformat::test
