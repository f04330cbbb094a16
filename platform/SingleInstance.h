#pragma once
// A named single-instance lock: a lock file in the user's runtime folder. The kernel releases
// it when the holding process ends, so a crashed instance never blocks the next start.

#include <QString>

class SingleInstanceLock {
 public:
  explicit SingleInstanceLock(const QString& name);
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // True when another holder had the lock at construction.
  bool AlreadyExisted() const { return m_alreadyExisted; }
  QString LockFilePath() const { return m_path; }

 private:
  QString m_path;
  int m_fd = -1;
  bool m_alreadyExisted = false;
};
