/*
 * Keeps a JSON array of item records in one file in the user's data folder, with each record keyed
 * by target and key. Every read or change goes through Change: it takes a process-wide mutex and
 * then a lock file beside the data, reads the whole array, hands it to a callback, and writes it
 * back only when the callback returns true. Add replaces any record of the same target and key,
 * Find only reads, and Drop writes only when it removed something. The arrival wait is held in an
 * atomic so tests can shorten it from any thread.
 */
#include "exchange/ItemsOnTheirWay.h"

#include "platform/Folders.h"
#include "platform/SettingsFile.h"
#include "util/WholeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <functional>

namespace {

std::atomic<long long> g_arrivalWaitSeconds{CItemsOnTheirWay::kArrivalWait.count()};

const QString kTarget = QStringLiteral("target");
const QString kKey = QStringLiteral("key");
const QString kMarker = QStringLiteral("marker");
const QString kSubject = QStringLiteral("subject");
const QString kLeft = QStringLiteral("left");

QJsonArray ReadItems(const QString& path) {
  QByteArray bytes;
  // A missing or unreadable file reads as no items, and so does text that is not a JSON array,
  // because array() then gives an empty array.
  if (ReadRegularFile(path, bytes) != RegularFileRead::Read) return {};
  return QJsonDocument::fromJson(bytes).array();
}

// Runs change on the kept items under a lock that other writers of the file (this process's
// writer threads, another instance) take too; writes them back when change says so.
bool Change(const std::function<bool(QJsonArray&)>& change, QString* error) {
  // The mutex lines up this process's threads before any of them seeks the file lock.
  static QMutex inProcess;
  const QMutexLocker locked(&inProcess);
  const QString path = CItemsOnTheirWay::FilePath();
  // The folder is made here so that on first use the lock file and the data file can be created.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QLockFile lock(path + QStringLiteral(".lock"));
  if (!lock.lock()) {
    if (error) *error = QStringLiteral("its file is locked");
    return false;
  }
  QJsonArray items = ReadItems(path);
  // A callback that returns false leaves the file as it was, and the call still counts as a
  // success.
  if (!change(items)) return true;
  return WriteWholeFile(path, QJsonDocument(items).toJson(QJsonDocument::Compact), error);
}

bool Matches(const QJsonValue& value, const QString& target, const QString& key) {
  const QJsonObject item = value.toObject();
  return item.value(kTarget).toString() == target && item.value(kKey).toString() == key;
}

}  // namespace

void CItemsOnTheirWay::SetArrivalWaitForTest(std::chrono::seconds wait) { g_arrivalWaitSeconds = wait.count(); }

std::chrono::seconds CItemsOnTheirWay::ArrivalWait() { return std::chrono::seconds(g_arrivalWaitSeconds.load()); }

QString CItemsOnTheirWay::FilePath() { return UserDataFolder() + QStringLiteral("/ItemsOnTheirWay.json"); }

QString CItemsOnTheirWay::TargetOf(const QString& account, const QString& store, const QString& folder) {
  // The parts are joined with the 0x1F character, so that commas or slashes inside a name cannot
  // run two parts together.
  return QStringList{account, store, folder}.join(QChar(0x1F));
}

bool CItemsOnTheirWay::Add(const Item& item, QString* error) {
  return Change(
      [&](QJsonArray& items) {
        // The loop walks backwards so that removeAt does not shift indices it has still to visit.
        for (qsizetype i = items.size() - 1; i >= 0; --i)
          if (Matches(items[i], item.target, item.key)) items.removeAt(i);
        items.append(QJsonObject{{kTarget, item.target},
                                 {kKey, item.key},
                                 {kMarker, item.marker},
                                 {kSubject, item.subject},
                                 {kLeft, item.left.toUTC().toString(Qt::ISODateWithMs)}});
        return true;
      },
      error);
}

std::optional<CItemsOnTheirWay::Item> CItemsOnTheirWay::Find(const QString& target, const QString& key) {
  // Checking first avoids creating the folder and lock file just to learn that nothing is kept.
  if (!QFileInfo::exists(FilePath())) return std::nullopt;
  std::optional<Item> found;
  Change(
      [&](QJsonArray& items) {
        for (const QJsonValue& value : items)
          if (Matches(value, target, key)) {
            const QJsonObject item = value.toObject();
            found = Item{target, key, item.value(kMarker).toString(), item.value(kSubject).toString(),
                         QDateTime::fromString(item.value(kLeft).toString(), Qt::ISODateWithMs)};
          }
        // The look never rewrites the file, but it still holds the lock so its read does not
        // interleave with a writer.
        return false;
      },
      nullptr);
  return found;
}

void CItemsOnTheirWay::Drop(const QString& target, const QString& key) {
  if (!QFileInfo::exists(FilePath())) return;
  Change(
      [&](QJsonArray& items) {
        bool dropped = false;
        for (qsizetype i = items.size() - 1; i >= 0; --i)
          if (Matches(items[i], target, key)) {
            items.removeAt(i);
            dropped = true;
          }
        return dropped;
      },
      nullptr);
}

// With a 600-second wait and left at 10:00:00, now 10:09:59 gives 599 and true, while 10:10:00
// gives false; a left later than now gives a negative count and so true.
bool CItemsOnTheirWay::MayStillArrive(const Item& item, const QDateTime& now) {
  // A time that cannot be read tells no wait: the item is sent rather than kept back for ever.
  return item.left.isValid() && item.left.secsTo(now) < ArrivalWait().count();
}
