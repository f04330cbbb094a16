#pragma once
// Deterministic sample messages for the PST writer's tests, generator and benchmark.

#include "companions/pstformat/PropertyBag.h"

#include <QString>
#include <vector>

namespace pelinor::pst::sample {

// Property set of the sample named properties.
QUuid SampleSet();

struct Options {
  int recipients = 2;
  int attachments = 1;
  int bodyBytes = 600;        // approximate body length in characters
  bool embedded = false;      // add an embedded message as a further attachment
  int attachmentBytes = 2000;
};

QString Subject(int folder, int index);
QString Body(int folder, int index, int length);
QByteArray AttachmentData(int folder, int index, int attachment, int size);
PstMessage MakeMessage(int folder, int index, const Options& options);

// An RTF body in the compressed form (every byte a literal: as long as the RTF and an eighth).
QByteArray CompressedRtf(const QByteArray& rtf);

// Bodies larger than a message's other values (each about bytes long as stored), each beginning
// with "BEGIN <subject>" and ending with "END <subject>", and the mails "plain" (a text body
// alone), "html" (an HTML body alone) and "rtf" (a compressed RTF body alone) that carry them.
struct BigBodies {
  QString text;
  QByteArray html;
  QByteArray rtf;  // as the RTF body reads, not compressed
  std::vector<PstMessage> Messages() const;
};
BigBodies MakeBigBodies(int bytes);

}  // namespace pelinor::pst::sample
