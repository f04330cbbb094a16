#include "platform/MessageWindow.h"

#include "platform/Tsan.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>

namespace {
const QEvent::Type kEndModalLoopEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

MessageWindow::MessageWindow(QObject* parent) : QObject(parent) { RegisterWindow(); }

MessageWindow::~MessageWindow() { UnregisterWindow(); }

int MessageWindow::RunModalLoop() {
  if (m_endRequested.exchange(false)) return m_result.load();
  QEventLoop loop;
  m_loop = &loop;
  m_inLoop = true;
  // An end requested between the check above and exec() arrives as an event.
  loop.exec();
  m_inLoop = false;
  m_loop = nullptr;
  m_endRequested = false;
  return m_result.load();
}

void MessageWindow::EndModalLoop(int result) {
  m_result = result;
  m_endRequested = true;
  if (QThread::currentThread() == thread()) {
    if (m_loop) m_loop->exit(0);
    return;
  }
  auto* event = new QEvent(kEndModalLoopEvent);
  TsanRelease(event);
  QCoreApplication::postEvent(this, event, Qt::HighEventPriority);
}

LRESULT MessageWindow::OnMessage(UINT, WPARAM, LPARAM) { return 0; }

bool MessageWindow::event(QEvent* e) {
  if (e->type() == kEndModalLoopEvent) {
    TsanAcquire(e);
    if (m_loop && m_endRequested) m_loop->exit(0);
    return true;
  }
  return QObject::event(e);
}
