#pragma once
// Deterministic sample messages for the PST writer's tests, generator and benchmark.

#include "companions/pstformat/PropertyBag.h"

#include <QString>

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

}  // namespace pelinor::pst::sample
