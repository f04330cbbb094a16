#pragma once
// Message targets for the platform tests: a window whose handler is a function, and a thread
// that owns such a window and runs its modal loop.

#include "platform/Event.h"
#include "platform/MessageWindow.h"
#include "platform/Thread.h"
#include "platform/Window.h"

#include <functional>

using Handler = std::function<LRESULT(UINT, WPARAM, LPARAM)>;

class FunctionWindow : public MessageTarget {
 public:
  explicit FunctionWindow(Handler handler = {}) : m_handler(std::move(handler)) { RegisterWindow(); }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    return m_handler ? m_handler(msg, wParam, lParam) : 0;
  }
  void SetHandler(Handler handler) { m_handler = std::move(handler); }

 private:
  Handler m_handler;
};

class FunctionMessageWindow : public MessageWindow {
 public:
  explicit FunctionMessageWindow(Handler handler) : m_handler(std::move(handler)) {}
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
    return m_handler ? m_handler(msg, wParam, lParam) : 0;
  }

 private:
  Handler m_handler;
};

// A thread that owns a MessageWindow running its modal loop until Stop().
class WindowThread {
 public:
  explicit WindowThread(Handler handler) {
    m_thread.Start([this, handler] {
      FunctionMessageWindow window(handler);
      m_window = &window;
      m_handle = window.GetSafeHwnd();
      m_ready.Set();
      m_result = window.RunModalLoop();
    });
    m_ready.Wait();
  }
  ~WindowThread() { Stop(); }
  HWND Handle() const { return m_handle; }
  // Ends the loop with result and joins; returns the loop's result.
  int Stop(int result = 0) {
    if (m_thread.IsStarted()) {
      m_window->EndModalLoop(result);
      m_thread.Join();
    }
    return m_result;
  }

 private:
  Event m_ready{true, false};
  FunctionMessageWindow* m_window = nullptr;
  HWND m_handle;
  int m_result = -1;
  WorkerThread m_thread;
};
