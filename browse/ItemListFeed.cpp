#include "browse/ItemListFeed.h"

#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"

namespace {
// Distinct senders remembered for sharing; past it the memory starts again.
constexpr int kMaxSenders = 4096;
}  // namespace

bool CItemRowQueue::Put(ItemRowChunk&& rows) {
  std::lock_guard lock(m_mutex);
  const bool wasEmpty = m_batches.empty();
  m_batches.push_back(std::move(rows));
  return wasEmpty;
}

std::vector<ItemRowChunk> CItemRowQueue::Take() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_batches, {});
}

std::unique_ptr<CItemListFeed> CItemListFeed::ForList(HWND list, HWND progress) {
  std::shared_ptr<CItemRowQueue> queue;
  if (!list || SendMessage(list, WM_ITEM_ROWS, 0, reinterpret_cast<LPARAM>(&queue)) != 1 || !queue) return nullptr;
  std::unique_ptr<CItemListFeed> feed(new CItemListFeed(list, progress, std::move(queue)));
  feed->RegisterWindow();
  return feed;
}

CItemListFeed::CItemListFeed(HWND list, HWND progress, std::shared_ptr<CItemRowQueue> queue)
    : m_hList(list), m_hProgress(progress), m_pQueue(std::move(queue)) {
  m_sinceSend.start();
  m_sinceProgress.start();
}

CItemListFeed::~CItemListFeed() { UnregisterWindow(); }

LRESULT CItemListFeed::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PST_ITEM) {
    if (!IsPstItem(wParam, lParam)) return 0;
    ST_ITEM_ROW row = MakeItemRow(*reinterpret_cast<const CQMPropertyBag*>(lParam));
    auto known = m_senders.constFind(row.m_strFrom);
    if (known != m_senders.constEnd()) {
      row.m_strFrom = *known;
    } else {
      if (m_senders.size() >= kMaxSenders) m_senders.clear();
      row.m_strFrom.squeeze();
      m_senders.insert(row.m_strFrom, row.m_strFrom);
    }
    row.m_strSubject.squeeze();
    // A batch ends where a chunk of the list ends; one that starts a chunk has room for all of
    // it, so that the list keeps it as it is.
    const auto [chunk, at] = LocateItemRow(m_nHandedOver);
    const std::size_t chunkLeft = ItemRowChunkSize(m_nHandedOver) - at;
    if (m_rows.empty()) m_rows.reserve(at == 0 ? ItemRowChunkSize(m_nHandedOver) : chunkLeft);
    m_rows.push_back(std::move(row));
    // The clock is read every kClockRows rows, not for each.
    if (m_rows.size() >= (chunk == 0 ? std::min(m_nBatch, chunkLeft) : chunkLeft) ||
        (m_rows.size() % kClockRows == 0 && m_sinceSend.elapsed() >= kMaxDelayMs))
      HandOver();
    return 0;
  }
  if (msg == WM_PST_PROGRESS) {
    // Item ticks go with their rows; anything else (the total first of all) goes on at once.
    if (wParam == PST_PROGRESS_ITEM) ++m_nDelivered;
    else if (m_hProgress) return SendMessage(m_hProgress, msg, wParam, lParam);
  }
  return 0;
}

void CItemListFeed::HandOver() {
  if (!m_rows.empty()) {
    const std::size_t count = m_rows.size();
    if (m_pQueue->Put(std::move(m_rows)))
      PostMessage(m_hList, WM_ITEM_ROWS, count, reinterpret_cast<LPARAM>(m_pQueue.get()));
    m_rows = {};
    m_nHandedOver += count;
    m_nBatch = std::min(m_nBatch * 2, kFirstRowChunk);
  }
  m_sinceSend.restart();
  if (m_sinceProgress.elapsed() >= kProgressMs) SendProgress();
}

void CItemListFeed::SendProgress() {
  // Posted: the listing goes on while the progress window repaints, whatever its thread is busy with.
  if (m_nDelivered > 0 && m_hProgress) PostMessage(m_hProgress, WM_PST_PROGRESS, PST_PROGRESS_ITEMS, m_nDelivered);
  m_nDelivered = 0;
  m_sinceProgress.restart();
}

void CItemListFeed::Finish() {
  HandOver();
  SendProgress();
}
