#pragma once
// The process-wide single-instance guard: only whether the named lock was already held at
// construction is remembered; holding it for the life of the process is the signal.

#include "platform/SingleInstance.h"

#include <QString>
#include <memory>

inline const char* const kInstanceMutexName = "TARVOX_PELINOR-92CA-4f83-97C5-006FF4A4E302";

class CSingleInstanceGuard {
 public:
  explicit CSingleInstanceGuard(const QString& name);
  ~CSingleInstanceGuard();
  CSingleInstanceGuard(const CSingleInstanceGuard&) = delete;
  CSingleInstanceGuard& operator=(const CSingleInstanceGuard&) = delete;

  bool IsAnotherInstance() const;

 private:
  std::unique_ptr<SingleInstanceLock> m_hMutex;
};
