/*
 * Keeps, per scope, the wire names of listed folder paths in one map shared by every instance
 * under one mutex: Relist replaces a parent's direct children, and Longest finds a path's deepest
 * listed prefix.
 */
#include "companions/mapi/stores/ListedFolderNames.h"

#include <mutex>

namespace mapi {

namespace {
std::mutex g_namesMutex;
}  // namespace

std::map<ListedFolderNames::Key, QByteArray>& ListedFolderNames::Names() {
  static std::map<Key, QByteArray> names;
  return names;
}

void ListedFolderNames::Relist(const QStringList& parent, const std::vector<std::pair<QString, QByteArray>>& children) {
  std::lock_guard lock(g_namesMutex);
  auto& names = Names();
  // Keys sort by scope, then path, so paths under parent follow it in a run; the walk stops at the
  // first that isn't under it.
  for (auto it = names.lower_bound({m_scope, parent}); it != names.end() && it->first.first == m_scope;) {
    const QStringList& path = it->first.second;
    if (path.size() < parent.size() || path.mid(0, parent.size()) != parent) break;
    // Only direct children are erased; deeper entries keep their names.
    it = path.size() == parent.size() + 1 ? names.erase(it) : std::next(it);
  }
  for (const auto& [name, wire] : children) names[{m_scope, parent + QStringList{name}}] = wire;
}

std::pair<int, QByteArray> ListedFolderNames::Longest(const QStringList& path) const {
  std::lock_guard lock(g_namesMutex);
  const auto& names = Names();
  if (names.empty()) return {0, {}};
  // A three-level path listed only to its second level gives 2 and that level's wire name.
  for (qsizetype depth = path.size(); depth > 0; --depth)
    if (const auto it = names.find({m_scope, path.mid(0, depth)}); it != names.end()) return {int(depth), it->second};
  return {0, {}};
}

}  // namespace mapi
