#include "jobs/JobItemFilter.h"

#include "browse/search/ItemFilter.h"
#include "browse/search/ItemProperties.h"
#include "engine/PSTEngineLibrary.h"

bool IsJobItemFilteredOut(CPSTEngineLibrary* engine, const ST_EXPORT_FILTER* filter, const CQMPropertyBag& header,
                          const QString& senderText) {
  if (!filter) return false;
  CItemProperties item(
      header,
      [engine, &header](CQMMessageInfo& info) {
        if (!engine) return;
        engine->GetPSTMessageInformation(header.m_nLocator3, header.m_nLocator1, header.m_nLocator2, &info,
                                         header.IsMarked() == 1 ? 1 : 0);
      },
      [engine](CQMMessageInfo& info) {
        if (engine) engine->RelesePSTData(&info);
      });
  CItemFilter itemFilter;
  return itemFilter.IsFilteredOut(filter, item, senderText) == 1;
}
