#include "browse/ItemListFeed.h"

#include "engine/records/PstMessages.h"
#include "engine/records/QMRecords.h"

namespace {
// Distinct senders remembered for sharing; past it the memory starts again.
constexpr int kMaxSenders = 4096;
}  // namespace

std::unique_ptr<CItemListFeed> CItemListFeed::ForList(HWND list, HWND progress) {
  if (!list || SendMessage(list, WM_ITEM_ROWS, 0, 0) != 1) return nullptr;
  std::unique_ptr<CItemListFeed> feed(new CItemListFeed(list, progress));
  feed->RegisterWindow();
  return feed;
}

CItemListFeed::CItemListFeed(HWND list, HWND progress) : m_hList(list), m_hProgress(progress) {
  m_sinceSend.start();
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
    m_rows.push_back(std::move(row));
    if (m_rows.size() >= m_nBatch || m_sinceSend.elapsed() >= kMaxDelayMs) SendBatch();
    return 0;
  }
  if (msg == WM_PST_PROGRESS) {
    // Item ticks go with their rows; anything else (the total first of all) goes on at once.
    if (wParam == PST_PROGRESS_ITEM) ++m_nDelivered;
    else if (m_hProgress) return SendMessage(m_hProgress, msg, wParam, lParam);
  }
  return 0;
}

void CItemListFeed::SendBatch() {
  if (!m_rows.empty()) {
    SendMessage(m_hList, WM_ITEM_ROWS, m_rows.size(), reinterpret_cast<LPARAM>(&m_rows));
    m_rows.clear();
    m_nBatch = std::min(kMaxBatch, m_nBatch * 2);
  }
  if (m_nDelivered > 0 && m_hProgress) SendMessage(m_hProgress, WM_PST_PROGRESS, PST_PROGRESS_ITEMS, m_nDelivered);
  m_nDelivered = 0;
  m_sinceSend.restart();
}

void CItemListFeed::Finish() { SendBatch(); }
