#pragma once
// A PST written by our own writer whose folder "Inbox" holds one message, "Many attachments",
// with that many attachments of one name; content(i) gives the bytes of the i-th.
#include "companions/pstformat/MessageStoreWriter.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace pelinor::test {

inline bool WriteManyAttachmentsPst(const QString& path, int attachments, const QString& name,
                                    const std::function<QByteArray(int)>& content, QString* error) {
  namespace pst = pelinor::pst;
  pst::PstWriter writer;
  if (!writer.Create(path, QStringLiteral("Attachments"), QString(), error)) return false;
  const auto inbox = writer.GetOrCreateFolderPath({"Inbox"}, {"IPF.Note"}, error);
  pst::PstMessage message;
  message.properties.Set(pst::prop::kMessageClass, pst::PropertyValue::String("IPM.Note"));
  message.properties.Set(pst::prop::kSubject, pst::PropertyValue::String("Many attachments"));
  message.properties.Set(pst::prop::kBody, pst::PropertyValue::String("See the attachments."));
  for (int i = 0; i < attachments; ++i) {
    pst::PstAttachment attachment;
    attachment.properties.Set(pst::prop::kAttachMethod, pst::PropertyValue::Int32(1));
    attachment.properties.Set(pst::prop::kAttachLongFilename, pst::PropertyValue::String(name));
    attachment.data = content(i);
    message.attachments.push_back(attachment);
  }
  return inbox != 0 && writer.AppendMessage(inbox, message, error) && writer.Close(error);
}

}  // namespace pelinor::test
