#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Symbolic names of MAPI property keys: a property id in the high 16 bits and a PT_ type in the
// low 16 bits. The tables are built from PropertyNames.tsv at compile time.

// Name of a tagged property's tag (ids up to 0x7FFF); empty when no table knows the tag.
QString GetPropTagName(std::uint32_t tag);
// Name of a named property's key (its id shifted left by 16, or-ed with the value's type; the
// property set takes no part); empty when no table knows the key.
QString GetNamedPropName(std::uint32_t key);

namespace PropertyNameTables {

struct Entry {
  std::uint32_t key;
  const char16_t* name;  // empty when the key's name is not known
};

struct Table {
  const char* name;
  const Entry* entries;  // sorted by key, each key once
  std::size_t count;

  // The table's name for key, or an empty view.
  std::u16string_view Find(std::uint32_t key) const;
};

// The tables in the order in which each lookup asks them.
std::span<const Table> TagTables();
std::span<const Table> NamedTables();

}  // namespace PropertyNameTables
