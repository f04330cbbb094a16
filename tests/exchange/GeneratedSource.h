#pragma once
// A generated source file for the many-mailbox export tests: folders of sample messages, each
// message with an attachment.

#include "PstSampleContent.h"
#include "companions/pstformat/MessageStoreWriter.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <vector>

namespace pelinor::test {

struct GeneratedFolder {
  QStringList path;  // its levels below the store's top
  int count;         // sample messages in it
};

// The store is named store; folder i of the list holds sample messages of folder number
// firstFolder + i.
inline void WriteGeneratedSource(const QString& path, const QString& store, const std::vector<GeneratedFolder>& folders,
                                 int firstFolder = 0) {
  pelinor::pst::PstWriter writer;
  QString error;
  ASSERT_TRUE(writer.Create(path, store, QString(), &error)) << error.toStdString();
  for (size_t i = 0; i < folders.size(); ++i) {
    QStringList classes;
    for (qsizetype level = 0; level < folders[i].path.size(); ++level) classes << QStringLiteral("IPF.Note");
    const std::uint32_t folder = writer.GetOrCreateFolderPath(folders[i].path, classes, &error);
    ASSERT_NE(folder, 0u) << error.toStdString();
    for (int m = 0; m < folders[i].count; ++m)
      ASSERT_TRUE(writer.AppendMessage(folder, pelinor::pst::sample::MakeMessage(firstFolder + int(i), m, {}), &error))
          << error.toStdString();
  }
  ASSERT_TRUE(writer.Close(&error)) << error.toStdString();
}

}  // namespace pelinor::test
