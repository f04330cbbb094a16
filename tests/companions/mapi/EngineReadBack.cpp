/*
 * Reads a PST store back through the pstformat reader for tests. It finds a folder by its path of
 * names, counts each folder's messages, and takes a marker named property, a recipient's text and
 * an attachment's bytes from a message. Each function returns 0 or an empty value when nothing
 * matches.
 */
#include "tests/companions/mapi/EngineReadBack.h"

#include <functional>

namespace pelinor::test {

std::uint32_t EngineFolder(pstformat::MessageStore& store, std::uint32_t parent, const QStringList& path) {
  std::uint32_t at = parent;
  for (const QString& name : path) {
    std::uint32_t found = 0;
    // If two children share a name, the last one wins. An empty path returns the parent itself.
    for (std::uint32_t child : store.SubFolders(at))
      if (store.FolderName(child) == name) found = child;
    if (!found) return 0;
    at = found;
  }
  return at;
}

std::map<QString, int> EngineMessageCounts(pstformat::MessageStore& store) {
  std::map<QString, int> counts;
  std::function<void(std::uint32_t, const QString&)> walk = [&](std::uint32_t nid, const QString& path) {
    for (std::uint32_t child : store.SubFolders(nid)) {
      // Top-level folders are keyed by their bare name, and deeper ones are joined with " > ".
      const QString childPath = path.isEmpty() ? store.FolderName(child) : path + QStringLiteral(" > ") + store.FolderName(child);
      counts[childPath] = static_cast<int>(store.FolderMessages(child).size());
      walk(child, childPath);
    }
  };
  walk(kEngineRootFolder, QString());
  return counts;
}

QString EngineMarker(pstformat::MessageStore& store, const pstformat::Message& message) {
  for (const pstformat::PropertyValue& value : message.Properties()) {
    // Only ids from 0x8000 up are named properties, looked up through the store's name map.
    if (value.id < 0x8000) continue;
    const pstformat::NamedProperty* named = store.Names().Find(value.id);
    if (named && !named->numeric && named->name == QStringLiteral("TarvoxID") &&
        pstformat::GuidText(named->guid).compare(QStringLiteral("{00062008-0000-0000-C000-000000000046}"), Qt::CaseInsensitive) == 0)
      return pstformat::PropertyString(&value);
  }
  return QString();
}

QString EngineRecipientText(const pstformat::PropertyValues& recipient, std::uint16_t id) {
  for (const pstformat::PropertyValue& value : recipient)
    if (value.id == id) return pstformat::PropertyString(&value);
  return QString();
}

QByteArray EngineAttachmentData(const pstformat::Message& message, int index) {
  pstformat::AttachmentStream stream;
  QByteArray data;
  // A failed open or read gives an empty array, the same result as an attachment that really is
  // empty.
  if (!message.OpenAttachmentData(message.AttachmentAt(index), &stream) || !stream.ReadAll(&data)) return QByteArray();
  return data;
}

}  // namespace pelinor::test
