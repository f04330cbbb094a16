#pragma once
// Folders a server listed under wire names the program would not have written (made by someone
// else, such as "Q%41" or "100%"): they are opened by the name the server gave, never by that name
// decoded and written anew. Kept for every store of one account and namespace, since a store is
// opened again from an entry identifier that holds the folder's shown path.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <utility>
#include <vector>

namespace mapi {

class ListedFolderNames {
 public:
  // scope: the account and namespace the paths are under.
  explicit ListedFolderNames(QString scope) : m_scope(std::move(scope)) {}

  // A fresh listing of parent's children: the children listed before are replaced by these
  // (shown name, wire name) pairs, at once for every reader.
  void Relist(const QStringList& parent, const std::vector<std::pair<QString, QByteArray>>& children);
  // The wire name of the longest start of path that was listed so, and how many levels it has;
  // 0 levels where none was.
  std::pair<int, QByteArray> Longest(const QStringList& path) const;

 private:
  using Key = std::pair<QString, QStringList>;
  static std::map<Key, QByteArray>& Names();

  const QString m_scope;
};

}  // namespace mapi
