#pragma once
// The listing thread's end of the item list. The engine sends each item header and progress
// tick of a listing here, a direct call on the thread that lists; the rows are made here and
// left for the list in a queue, a batch at a time, and the list is told by a posted message
// only when it has taken all that waited before: the listing goes on while the list takes the
// rows in, and the thread that shows the list is not called once per item.

#include "browse/ItemRowChunk.h"
#include "platform/WinTypes.h"
#include "platform/Window.h"

#include <QElapsedTimer>
#include <QHash>
#include <memory>
#include <mutex>
#include <vector>

// Rows on their way from a listing thread to the item list, in the order they were listed.
class CItemRowQueue {
 public:
  // Adds a batch (taken over); true when nothing waited before, so the list must be told.
  bool Put(ItemRowChunk&& rows);
  // Every batch that waits, oldest first; the queue is left empty.
  std::vector<ItemRowChunk> Take();

 private:
  std::mutex m_mutex;
  std::vector<ItemRowChunk> m_batches;
};

// To the item list. wParam 0 asks whether the window takes rows in batches (1: it does); where
// lParam then points to a std::shared_ptr<CItemRowQueue>, the window sets it to the queue it
// takes its rows from. wParam > 0 (posted): rows wait in that queue, lParam names it; wParam is
// the size of the batch that found the queue empty.
constexpr UINT WM_ITEM_ROWS = WM_USER + 56;  // 1080

class CItemListFeed : public MessageTarget {
 public:
  // A feed registered with the calling thread, or null when `list` does not take rows in
  // batches (then the engine's messages go to it and to `progress` as they are).
  static std::unique_ptr<CItemListFeed> ForList(HWND list, HWND progress);
  ~CItemListFeed() override;

  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // Hands over the rows still waiting and the last progress; the listing's last call.
  void Finish();

 private:
  CItemListFeed(HWND list, HWND progress, std::shared_ptr<CItemRowQueue> queue);
  void HandOver();
  void SendProgress();

  HWND m_hList;
  HWND m_hProgress;
  std::shared_ptr<CItemRowQueue> m_pQueue;
  ItemRowChunk m_rows;
  int m_nDelivered = 0;  // progress ticks not yet passed on
  // The first rows go at once, so that the list shows them while the rest arrive; batches
  // then grow up to kMaxBatch, and a slow listing hands over what it has every kMaxDelayMs.
  // Past the first chunk, a batch is a whole chunk of the list (ItemRowChunk.h).
  std::size_t m_nBatch = 32;
  std::size_t m_nHandedOver = 0;
  static constexpr int kMaxDelayMs = 200;
  static constexpr std::size_t kClockRows = 16;
  QElapsedTimer m_sinceSend;
  // The count shown in the progress window follows at most every kProgressMs, posted (the
  // listing never waits for that window's thread), and each repaints it.
  static constexpr int kProgressMs = 100;
  QElapsedTimer m_sinceProgress;
  // Senders recur within a folder: rows of the same sender share one text.
  QHash<QString, QString> m_senders;
};
