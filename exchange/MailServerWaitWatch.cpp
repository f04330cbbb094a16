/*
 * Formats the wait a session reports, and polls it on a watcher thread while the caller's work
 * runs on the calling thread. The two threads share a flag under a mutex, and a condition variable
 * wakes the watcher as soon as the work ends instead of a poll later.
 */
#include "exchange/MailServerWaitWatch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

QString CMailServerWaitWatch::Text(const VariantList& look) {
  // The indices are: 0 the folder, 1 the limit, 2 the try, 3 the tries, 4 the seconds waited, 5
  // the greeting flag. For example, {"Inbox",30,2,3,12} gives "... \"Inbox\" (12 of 30 s, try 2 of
  // 3)".
  if (look.size() < 5) return QString();
  const QString waited = QStringLiteral("(%1 of %2 s, try %3 of %4)")
                             .arg(QString::number(look[4].ToInt()), QString::number(look[1].ToInt()),
                                  QString::number(look[2].ToInt()), QString::number(look[3].ToInt()));
  if (look.size() > 5 && look[5].ToBool()) return QStringLiteral("waiting for the mail server's greeting ") + waited;
  return QStringLiteral("waiting for the mail server's answer to a look into \"%1\" ").arg(look[0].ToString()) + waited;
}

void CMailServerWaitWatch::Run(CTargetMailboxSession* session, const std::function<void(const QString&)>& show,
                               const std::function<void()>& work) {
  std::mutex watchLock;
  std::condition_variable watchWake;
  bool watchEnd = false;
  std::thread watch([&] {
    std::unique_lock lock(watchLock);
    while (session && !watchWake.wait_for(lock, std::chrono::milliseconds(kPollMs), [&] { return watchEnd; })) {
      // The lock is released while show runs so that the ending thread is never held up by it.
      lock.unlock();
      show(Text(session->LookWait()));
      lock.lock();
    }
  });
  work();
  {
    std::lock_guard lock(watchLock);
    watchEnd = true;
  }
  watchWake.notify_all();
  watch.join();
  // The empty line is sent after the join, so no line from the watcher can come after it.
  show(QString());
}
