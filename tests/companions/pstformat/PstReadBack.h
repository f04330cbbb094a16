#pragma once
// Reads a PST file back through libpff, an independent reader, into plain structures that the
// tests compare with what was written.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace pelinor::pst::readback {

struct Item {
  std::map<std::uint32_t, QByteArray> props;   // by property id, raw value bytes
  std::map<QString, QByteArray> named;         // "name" or "#<number>" with the set's GUID text
  std::map<std::uint32_t, std::uint32_t> types;
  std::vector<std::map<std::uint32_t, QByteArray>> recipients;
  struct Attachment {
    int type = 0;  // 'd' data, 'i' embedded item
    QByteArray data;
    std::map<std::uint32_t, QByteArray> props;
    std::shared_ptr<Item> embedded;
  };
  std::vector<Attachment> attachments;

  QString String(std::uint32_t id) const;
  std::int32_t Int32(std::uint32_t id, std::int32_t fallback = -1) const;
};

struct Folder {
  QString name;
  std::map<std::uint32_t, QByteArray> props;
  std::vector<Folder> subfolders;
  std::vector<Item> messages;
  const Folder* Sub(const QString& name) const;
};

struct Store {
  bool ok = false;
  bool corrupted = false;
  QString error;
  Folder root;
  std::map<std::uint32_t, QByteArray> storeProps;
};

// Reads everything; `withMessages` false reads only the folder tree and message counts.
Store Read(const QString& path, bool withMessages = true);
// Counts the messages of every folder (by path joined with "/") without reading them.
std::map<QString, int> CountMessages(const QString& path, QString* error);

// A digest of every message (properties, recipients, attachments and embedded messages) by
// folder path, in the folder's order; reads one message at a time, so it suits big files.
std::map<QString, std::vector<QByteArray>> MessageDigests(const QString& path, QString* error);
// The subject of every message by folder path, in the folder's order; one message at a time.
std::map<QString, std::vector<QString>> MessageSubjects(const QString& path, QString* error);

QString Utf16ToString(const QByteArray& data);

}  // namespace pelinor::pst::readback
