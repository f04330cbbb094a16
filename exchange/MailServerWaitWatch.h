#pragma once
// What a job or a logon waits for where the mail server has not answered: a look into a target
// folder, or the greeting of a connection it took. Told, with the seconds waited and the try,
// for as long as the wait lasts.

#include "mailstore/TargetMailboxSession.h"

#include <QString>
#include <functional>

class CMailServerWaitWatch {
 public:
  // The line for the wait the session tells (CTargetMailboxSession::LookWait); empty where none.
  static QString Text(const VariantList& look);
  // Runs work while the session's longest wait is asked for every kPollMs: show gets its line
  // (empty where none waits) from another thread, and an empty one once work ended.
  static void Run(CTargetMailboxSession* session, const std::function<void(const QString&)>& show,
                  const std::function<void()>& work);
  static constexpr int kPollMs = 250;
};
