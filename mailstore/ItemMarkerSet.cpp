/*
 * Holds marker texts as 128-bit digests in two sorted, duplicate-free vectors: a large merged one
 * and a small recent one. Insert and Unite turn their input into one sorted digest vector for
 * AddSorted, which drops digests already merged, merges the rest into the recent vector and folds
 * that into the merged one once it reaches its limit. Contains searches both vectors.
 */
#include "mailstore/ItemMarkerSet.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cmath>
#include <cstring>

ItemMarkerSet::Digest ItemMarkerSet::DigestOf(const QString& marker) {
  // 128 bits of a cryptographic digest: no two markers of any folder share one.
  const QByteArray hash = QCryptographicHash::hash(
      QByteArrayView(reinterpret_cast<const char*>(marker.constData()), marker.size() * qsizetype(sizeof(QChar))),
      QCryptographicHash::Sha256);
  Digest digest;
  // Only the first 16 of SHA-256's 32 bytes are kept.
  std::memcpy(digest.data(), hash.constData(), sizeof(digest));
  return digest;
}

bool ItemMarkerSet::Contains(const QString& marker) const {
  if (IsEmpty() || marker.isEmpty()) return false;
  const Digest digest = DigestOf(marker);
  return std::binary_search(m_sorted.begin(), m_sorted.end(), digest) ||
         std::binary_search(m_recent.begin(), m_recent.end(), digest);
}

void ItemMarkerSet::Insert(std::span<const QString> markers) {
  std::vector<Digest> added;
  added.reserve(markers.size());
  for (const QString& marker : markers)
    if (!marker.isEmpty()) added.push_back(DigestOf(marker));
  std::sort(added.begin(), added.end());
  AddSorted(std::move(added));
}

void ItemMarkerSet::Unite(const ItemMarkerSet& other) {
  std::vector<Digest> added(other.m_recent);
  added.insert(added.end(), other.m_sorted.begin(), other.m_sorted.end());
  // Each half is already sorted, so one in-place merge at their boundary sorts the whole vector.
  std::inplace_merge(added.begin(), added.begin() + qsizetype(other.m_recent.size()), added.end());
  AddSorted(std::move(added));
}

void ItemMarkerSet::AddSorted(std::vector<Digest> added) {
  std::erase_if(added, [&](const Digest& digest) { return std::binary_search(m_sorted.begin(), m_sorted.end(), digest); });
  if (added.empty()) return;
  const auto mergeInto = [](std::vector<Digest>& into, const std::vector<Digest>& from) {
    const auto middle = qsizetype(into.size());
    into.insert(into.end(), from.begin(), from.end());
    std::inplace_merge(into.begin(), into.begin() + middle, into.end());
    into.erase(std::unique(into.begin(), into.end()), into.end());
  };
  mergeInto(m_recent, added);
  // Kept apart up to about the square root of the set: adding one costs moving that many, and a
  // merge into the whole set comes that seldom.
  const size_t limit = std::max<size_t>(1024, size_t(std::sqrt(double(m_sorted.size()))) * 2);
  if (m_recent.size() < limit) return;
  mergeInto(m_sorted, m_recent);
  m_recent.clear();
}
