#pragma once
// Helpers for the engine's tests: a window that collects what the engine sends, a folder tree
// with its label and bar, and libpff's own export tool as the reference.

#include "engine/PSTEngineLibrary.h"
#include "platform/Controls.h"
#include "platform/Window.h"

#include <QLabel>
#include <QMap>
#include <QProgressBar>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

namespace pstengine::test {

// Collects WM_PST_ITEM headers (copied while handled) and WM_PST_PROGRESS codes.
class MessageCollector : public MessageTarget {
 public:
  struct Item {
    uint64_t locator1 = 0;
    uint32_t locator2 = 0;
    uint64_t locator3 = 0;
    bool marked = false;
    QString subject;
    QString sender;  // what the item list shows as "From" comes from this
  };
  MessageCollector() { RegisterWindow(); }
  ~MessageCollector() override { UnregisterWindow(); }
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

  std::vector<Item> items;
  std::vector<WPARAM> progress;
  int ticks = 0;
  // Called after each message is recorded.
  std::function<void(UINT, WPARAM)> onMessage;
};

// A folder tree as the folder pane holds it, with the label and bar of the folder dialog.
struct FolderTree {
  FolderTree();
  QTreeWidget widget;
  TreeControl tree;
  QLabel label;
  StaticText status;
  QProgressBar bar;
  ProgressBar progress;
  // A depth-0 item for a PST, as the main frame inserts it.
  HTREEITEM AddPst(const QString& path);
  // Folder paths ("a/b/c") below the item's store root, with their tree items.
  QMap<QString, HTREEITEM> FolderPaths(HTREEITEM pstItem) const;
  HTREEITEM FindChild(HTREEITEM parent, const QString& text) const;
};

// What libpff's export tool writes for one file.
struct ReferenceExport {
  bool ran = false;     // the tool started and ended by itself
  bool opened = false;
  // folder path -> (item index in the folder -> attachment count, -1 when not exported)
  QMap<QString, QMap<int, int>> folders;
  QMap<int, int> recovered;  // recovered item index -> attachment count
  QStringList recoveredSubjects;  // of the recovered items that are not folders
  QMap<int, int> orphans;
};
ReferenceExport RunReferenceExport(const QString& pstPath, const QString& mode);

// Every PST/OST of the fixture folder and of PELINOR_EXTRA_PST_DIR.
QStringList AllSampleFiles();

// The engine library loaded from the program folder, shared by a test program.
CPSTEngineLibrary& Engine();

// Lists a folder through the engine on the calling thread.
std::vector<MessageCollector::Item> ListFolder(HTREEITEM folder, MessageCollector* progress = nullptr);

// What the engine gives for a file opened as the program opens it: the folder tree filled, every
// folder listed and every item listed fetched.
struct Reading {
  bool opened = false;
  QStringList folders;
  QMap<QString, int> openedPerFolder;  // items whose content the engine gives
  QMap<QString, QString> errors;       // what listing a folder said
  int openedItems = 0;
  QStringList lost;  // "subject: what could not be recovered" of each item that lost data
  QString fillNote;  // what the engine said after filling the folder tree
};

Reading ReadThroughEngine(const QString& path, BYTE advanced);

// Writes a damaged copy of source: its first size bytes, or zeroed ranges.
QString MakeDamagedCopy(const QString& source, const QString& name, qint64 truncateTo,
                        const std::vector<std::pair<qint64, qint64>>& zeroRanges);

}  // namespace pstengine::test
