#pragma once
// What the folder tree and the item list ask of the main frame. The frame implements it and
// installs itself with SetBrowseFrame; without one the requests do nothing.

#include "platform/Controls.h"
#include "platform/WinTypes.h"

#include <QString>

struct ST_ITEM_ROW;

class CBrowseFrame {
 public:
  virtual ~CBrowseFrame() = default;
  // Makes the PST at pstPath current and has the engine insert the item's sub-folders.
  virtual void ExpandFolder(HTREEITEM item, const QString& pstPath) = 0;
  // Lists the folder's items into the item list.
  virtual void LoadFolderItems(HTREEITEM item, const QString& text) = 0;
  // Opens the row's item with the desktop's application.
  virtual void OpenListItem(const ST_ITEM_ROW* row) = 0;
  // Previews the row's item; null shows the preview's default page.
  virtual void PreviewItem(const ST_ITEM_ROW* row) { (void)row; }
  virtual void SetCaptionText(const QString& text) { (void)text; }
  // A command of the frame chosen in a context menu (Add PST Files, Close PST Files).
  virtual void OnFrameCommand(UINT command) { (void)command; }
  // Runs the save wizard for the checked folders: items with the save type to preselect
  // (0 "MSG Unicode" .. 7 "HTML"), or attachments.
  virtual void RunSaveWizard(bool attachments, int saveType) { (void)attachments; (void)saveType; }
};

// The installed frame, or null. The caller keeps ownership.
CBrowseFrame* BrowseFrame();
CBrowseFrame* SetBrowseFrame(CBrowseFrame* frame);
