#pragma once
// What the check of a live folder's late copies tells, one note per item it could not account for
// (or whose earlier copies it removed): the facts, which the program puts into its own words. A
// folder's Save returns them as an array of notes, each an array of its fields in the order below.

#include "platform/automation/Variant.h"

#include <QString>
#include <algorithm>
#include <vector>

namespace mapi {

enum class LateCopyKind : int {
  // Copies past the first the server would not let go.
  SecondCopyKept = 1,
  // The folder could not be looked into for a second copy of an item sent more than once.
  Unchecked = 2,
  // Sent once, unanswered, and the folder could not be looked into for it: it may be there once.
  MaybeInTarget = 3,
  // Sent once, given up on, and not come when the check ended: it may still arrive once.
  MayStillArrive = 4,
  // Sent again after a body given up on that had not come when the check ended: a second copy
  // may still arrive.
  SecondCopyMayStillArrive = 5,
  // Copies an earlier job left (the same marker more than once), removed.
  EarlierCopiesRemoved = 6,
  // Copies an earlier job left that could not be removed.
  EarlierCopiesKept = 7,
  // Failed as still on its way after its answer was waited for, and found in the folder since.
  ArrivedLate = 8,
};

struct LateCopyNote {
  LateCopyKind kind = LateCopyKind::SecondCopyKept;
  QString subject;  // the item's, as sent (may be empty)
  QString folder;   // the folder's path of display names, joined by "/"
  int copies = 1;   // the copies past the first the note is about
  QString reason;   // the store's words of why, for the kinds that have one (may be empty)

  bool operator==(const LateCopyNote&) const = default;
};

inline Variant LateCopyNotesValue(const std::vector<LateCopyNote>& notes) {
  if (notes.empty()) return Variant();
  VariantList rows;
  rows.reserve(notes.size());
  for (const LateCopyNote& note : notes)
    rows.push_back(Variant::Array({Variant(static_cast<int>(note.kind)), Variant(note.subject), Variant(note.folder),
                                   Variant(note.copies), Variant(note.reason)}));
  return Variant::Array(std::move(rows));
}

// The notes of such a value; rows of another shape or kind are left out.
inline std::vector<LateCopyNote> LateCopyNotesOf(const Variant& value) {
  std::vector<LateCopyNote> notes;
  for (const Variant& row : value.ToArray()) {
    const VariantList& fields = row.ToArray();
    if (fields.size() < 5) continue;
    const int kind = fields[0].ToInt();
    if (kind < static_cast<int>(LateCopyKind::SecondCopyKept) || kind > static_cast<int>(LateCopyKind::ArrivedLate))
      continue;
    notes.push_back({static_cast<LateCopyKind>(kind), fields[1].ToString(), fields[2].ToString(),
                     std::max(1, fields[3].ToInt()), fields[4].ToString()});
  }
  return notes;
}

}  // namespace mapi
