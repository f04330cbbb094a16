#pragma once
// Which of a recovered item's attachments are the user's own, for every window and job that
// lists, counts, searches or saves them (the rule itself is util/UserAttachment).

#include <QString>

class CQMAttachmentInfo;
class CQMMessageInfo;

// False for the hidden objects that carry a recurring appointment's changed occurrences.
bool IsUserAttachmentOf(const CQMAttachmentInfo& attachment, const QString& ownerClass);
bool IsUserAttachmentOf(const CQMMessageInfo& owner, const CQMAttachmentInfo& attachment);
