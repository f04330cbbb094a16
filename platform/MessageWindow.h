#pragma once
// A non-visual window: a QObject that receives private messages on the thread that creates it
// and can run a nested modal loop there (the hidden dialogs that run on their own thread).

#include "platform/Window.h"

#include <QObject>
#include <atomic>

class QEventLoop;

class MessageWindow : public QObject, public MessageTarget {
  Q_OBJECT

 public:
  // Registers the window with the constructing thread.
  explicit MessageWindow(QObject* parent = nullptr);
  ~MessageWindow() override;

  // Runs a modal loop on the owner thread until EndModalLoop; returns its result. Returns at
  // once when EndModalLoop was called before (for instance during initialisation).
  int RunModalLoop();
  // Ends the modal loop with result; callable from any thread.
  void EndModalLoop(int result);
  bool IsInModalLoop() const { return m_inLoop.load(); }

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 protected:
  bool event(QEvent* e) override;

 private:
  QEventLoop* m_loop = nullptr;
  std::atomic<bool> m_inLoop{false};
  std::atomic<bool> m_endRequested{false};
  std::atomic<int> m_result{0};
};
