/*
 * Tracks whether a temporary store is open and counts the mail items made in it. Every member
 * takes the one mutex; CreateMail holds it only for the open check and the count, and builds the
 * item outside it.
 */
#include "companions/mapi/objects/MapiSession.h"

#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/objects/RdoMail.h"
#include "platform/automation/ClassRegistry.h"

#include <QFileInfo>

namespace mapi {

bool MapiSession::Open(const QString& storePath, QString* error) {
  std::lock_guard lock(m_mutex);
  // Reopening with the same path returns early; a different path is checked and then replaces the
  // old one, even while the session is open.
  if (m_open && storePath == m_storePath) return true;
  const QFileInfo store(storePath);
  const QFileInfo folder(store.absolutePath());
  // Only the containing folder is checked, so the store file itself need not exist.
  if (storePath.isEmpty() || !folder.isDir() || !folder.isWritable()) {
    if (error) *error = QStringLiteral("Cannot open the temporary store \"%1\": its folder does not exist or cannot be written.").arg(storePath);
    return false;
  }
  m_storePath = storePath;
  m_open = true;
  return true;
}

void MapiSession::Close() {
  std::lock_guard lock(m_mutex);
  m_open = false;
}

bool MapiSession::IsOpen() const {
  std::lock_guard lock(m_mutex);
  return m_open;
}

QString MapiSession::StorePath() const {
  std::lock_guard lock(m_mutex);
  return m_storePath;
}

RdoMail* MapiSession::CreateMail(MapiMessage message, QString* error) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_open) {
      if (error) *error = QStringLiteral("The temporary store is not open.");
      return nullptr;
    }
    ++m_items;
  }
  // An item with no message class gets IPM.Note. Its display lists are computed before the message
  // is frozen as const and shared with the mail object.
  if (!message.props.Has(PR_MESSAGE_CLASS)) message.props.Set(PR_MESSAGE_CLASS, MapiValue::Text(QStringLiteral("IPM.Note")));
  message.UpdateDisplayLists();
  return new RdoMail(std::make_shared<const MapiMessage>(std::move(message)));
}

int MapiSession::ItemCount() const {
  std::lock_guard lock(m_mutex);
  return m_items;
}


}  // namespace mapi
