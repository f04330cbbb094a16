#pragma once
// The markers the items of a target folder carry (each names the source item its copy was made
// from), kept as fixed-size digests in a sorted vector rather than as texts: a folder of a million
// items costs 16 MB here where the texts took some 150 MB.

#include <QString>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

class ItemMarkerSet {
 public:
  bool Contains(const QString& marker) const;
  void Insert(const QString& marker) { Insert(std::span(&marker, 1)); }
  // Adds markers (empty ones are left out), sorted in once for all of them.
  void Insert(std::span<const QString> markers);
  void Unite(const ItemMarkerSet& other);
  size_t Size() const { return m_sorted.size() + m_recent.size(); }
  bool IsEmpty() const { return Size() == 0; }

 private:
  using Digest = std::array<uint64_t, 2>;
  static Digest DigestOf(const QString& marker);
  // Sorted digests added since the last merge into m_sorted: a run that adds its copies one by one
  // moves a few of them at a time, not the whole set.
  void AddSorted(std::vector<Digest> added);
  std::vector<Digest> m_sorted;
  std::vector<Digest> m_recent;
};
