#pragma once
// The listing thread's end of the item list. The engine sends each item header and progress
// tick of a listing here, a direct call on the thread that lists; the rows are made here and
// handed to the list a batch per cross-thread send, with one progress message per batch, so
// that the thread that shows the list is not called once per item.

#include "browse/ItemRow.h"
#include "platform/WinTypes.h"
#include "platform/Window.h"

#include <QElapsedTimer>
#include <QHash>
#include <memory>
#include <vector>

// To the item list: lParam null asks whether the window takes rows in batches (1: it does);
// otherwise lParam points to a std::vector<ST_ITEM_ROW> whose rows it takes over.
constexpr UINT WM_ITEM_ROWS = WM_USER + 56;  // 1080

class CItemListFeed : public MessageTarget {
 public:
  // A feed registered with the calling thread, or null when `list` does not take rows in
  // batches (then the engine's messages go to it and to `progress` as they are).
  static std::unique_ptr<CItemListFeed> ForList(HWND list, HWND progress);
  ~CItemListFeed() override;

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // Hands over the rows still waiting; the listing's last call.
  void Finish();

 private:
  CItemListFeed(HWND list, HWND progress);
  void SendBatch();

  HWND m_hList;
  HWND m_hProgress;
  std::vector<ST_ITEM_ROW> m_rows;
  int m_nDelivered = 0;  // progress ticks not yet passed on
  // The first rows go at once, so that the list shows them while the rest arrive; batches
  // then grow up to kMaxBatch, and a slow listing hands over what it has every kMaxDelayMs.
  std::size_t m_nBatch = 32;
  static constexpr std::size_t kMaxBatch = 4096;
  static constexpr int kMaxDelayMs = 200;
  QElapsedTimer m_sinceSend;
  // Senders recur within a folder: rows of the same sender share one text.
  QHash<QString, QString> m_senders;
};
