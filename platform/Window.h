#pragma once
// Window handles and private window messages between threads.
//
// A MessageTarget registers on its owner thread and receives the messages posted or sent to its
// handle there. PostMessage queues to the owner thread; SendMessage calls directly on the same
// thread and otherwise blocks until the owner thread has handled the message, serving the
// messages sent to the blocked thread meanwhile (so send chains across threads never deadlock).
// Messages to a handle that is gone are dropped: a post returns false, a send returns 0.

#include "platform/WinTypes.h"

#include <QHashFunctions>
#include <QtGlobal>
#include <cstddef>
#include <functional>

class WindowHandle {
 public:
  constexpr WindowHandle() = default;
  constexpr WindowHandle(std::nullptr_t) {}
  constexpr explicit WindowHandle(quint64 id) : m_id(id) {}

  constexpr quint64 id() const { return m_id; }
  constexpr explicit operator bool() const { return m_id != 0; }
  friend constexpr bool operator==(WindowHandle a, WindowHandle b) { return a.m_id == b.m_id; }
  friend constexpr bool operator<(WindowHandle a, WindowHandle b) { return a.m_id < b.m_id; }

 private:
  quint64 m_id = 0;
};

using HWND = WindowHandle;

inline size_t qHash(WindowHandle handle, size_t seed = 0) { return qHash(static_cast<qulonglong>(handle.id()), seed); }

template <>
struct std::hash<WindowHandle> {
  size_t operator()(WindowHandle handle) const noexcept { return std::hash<quint64>()(handle.id()); }
};

// Mix-in for widgets and objects that receive private messages. Register on the thread that
// owns the object; unregister (or destroy) it on that thread too, or after that thread ended.
// A destructor that pumps messages must call UnregisterWindow() first.
class MessageTarget {
 public:
  MessageTarget() = default;
  virtual ~MessageTarget();
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;

  virtual LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;

  // The handle while registered; a null handle before the first registration. The handle
  // keeps its value after unregistration (IsWindow then answers false).
  WindowHandle GetSafeHwnd() const { return m_handle; }

  // Registers with the calling thread as owner; returns the (new or existing) handle.
  WindowHandle RegisterWindow();
  // Answers every send still waiting for this window with 0 and drops later messages.
  void UnregisterWindow();

 private:
  WindowHandle m_handle;
};

bool PostMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(WindowHandle window, UINT msg, WPARAM wParam, LPARAM lParam);
bool IsWindow(WindowHandle window);

// Handles what waits for the calling thread: the sends addressed to it and its queued events
// (posted messages included). Never waits and never starts a nested event loop.
void PumpPendingMessages();

// Sleeps for ms milliseconds while serving the sends addressed to the calling thread.
void ServingSleep(int ms);

// Serves the sends already waiting for the calling thread (no events, no waiting).
void ServePendingSends();

// True when sends are waiting for the calling thread.
bool HasPendingSends();

// Runs fn on the thread that owns window (a direct call on the same thread) and waits for it,
// serving sends meanwhile. Returns false, without running fn, when the window is gone.
bool RunOnWindowThread(WindowHandle window, const std::function<void()>& fn);
