#pragma once
// The items a live export gave up on while their bodies may still be on their way to the mail
// server (sent whole, never answered, not found when looked for afterwards), kept in the user's
// data folder across runs. A later run into the same target folder does not send such an item
// again while its body may still arrive: a slow hop that holds a body must not make the item land
// twice. Kept per target (account, store and folder) by the item's key.

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

class CItemsOnTheirWay {
 public:
  // How long after an item was given up on a later run waits for it before sending it again. A
  // buffering hop (a proxy, a scanning gateway, a slow uplink's queue) passes a body on within
  // minutes or not at all; ten minutes covers that and is short enough for the user to run again.
  static constexpr std::chrono::seconds kArrivalWait{600};
  // Tests shorten the wait; the production value is kArrivalWait.
  static void SetArrivalWaitForTest(std::chrono::seconds wait);
  static std::chrono::seconds ArrivalWait();

  struct Item {
    QString target;   // TargetOf(...)
    QString key;      // the item's key, as the duplicate check knows it
    QString marker;   // the marker its sent copy carries
    QString subject;
    QDateTime left;   // when it was given up on (its body had left by then), UTC
  };

  // The target an item is kept under.
  static QString TargetOf(const QString& account, const QString& store, const QString& folder);
  // Keeps the item (in place of one of the same target and key), durably; false with the reason.
  static bool Add(const Item& item, QString* error = nullptr);
  // The item of that target and key, if kept.
  static std::optional<Item> Find(const QString& target, const QString& key);
  // Forgets the item of that target and key (found in the target, or sent again).
  static void Drop(const QString& target, const QString& key);
  // Whether a kept item may still arrive at time now (its wait not yet over).
  static bool MayStillArrive(const Item& item, const QDateTime& now);
  // The file the items are kept in.
  static QString FilePath();
};
