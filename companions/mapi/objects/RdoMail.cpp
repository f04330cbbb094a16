/*
 * Answers a mail item's SaveAs and Fields members and passes every other member to InvokeItem.
 * SaveAs writes the message to a file in one of the supported formats through the matching writer,
 * and reports what that format could not hold. Fields reads or sets a single property by tag.
 */
#include "companions/mapi/objects/RdoMail.h"

#include "companions/mapi/formats/EmlWriter.h"
#include "companions/mapi/formats/HtmlWriter.h"
#include "companions/mapi/formats/ICalendarWriter.h"
#include "companions/mapi/formats/ItemContent.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/formats/MhtmlWriter.h"
#include "companions/mapi/formats/MsgFileWriter.h"
#include "companions/mapi/formats/RtfWriter.h"
#include "companions/mapi/formats/VCalendarWriter.h"
#include "companions/mapi/formats/VCardWriter.h"

namespace mapi {

Variant RdoMail::Invoke(DISPID dispid, unsigned short flags, const VariantList& args) {
  MapiStandInControl::Instance().Enter(QStringLiteral("Mail"), dispid, flags, args);
  switch (dispid) {
    case kSaveAs: {
      if (!(flags & DISPATCH_METHOD)) ThrowMemberNotFound();
      const SaveGaps gaps = SaveAs(Arg(args, 0).ToString(), Arg(args, 1).ToInt());
      // The result is a two-element array: the attachment gap first, then the undated gap.
      return Variant::Array({Variant(gaps.attachments), Variant(gaps.undated)});
    }
    case kFields:
      // A put is checked before a get, so a call flagged as both sets the field.
      if (flags & DISPATCH_PROPERTYPUT) {
        SetField(static_cast<std::uint32_t>(Arg(args, 0).ToInt()), Arg(args, 1));
        return Variant();
      }
      if (!(flags & DISPATCH_PROPERTYGET)) ThrowMemberNotFound();
      return Field(static_cast<std::uint32_t>(Arg(args, 0).ToInt()));
    default:
      return InvokeItem(dispid, flags, args);
  }
}

RdoMail::SaveGaps RdoMail::SaveAs(const QString& path, std::int32_t format) const {
  // An empty path raises invalid argument before any writer runs. An unknown format raises not
  // implemented, and a writer's failure raises the writer's own error text as E_FAIL.
  if (path.isEmpty()) throw DispatchException(QStringLiteral("The file path is empty."), E_INVALIDARG);
  QString error;
  bool ok = false;
  SaveGaps gaps;
  switch (format) {
    case olMSGUnicode:
      ok = MsgFileWriter::Write(*m_message, path, MsgFileWriter::Format::Unicode, &error);
      break;
    case olMSG:
      ok = MsgFileWriter::Write(*m_message, path, MsgFileWriter::Format::Ansi, &error);
      break;
    case olMHTML:
      ok = MhtmlWriter::Write(*m_message, path, &error);
      break;
    case olRFC822:
      ok = EmlWriter::Write(*m_message, path, &error);
      break;
    case olRTF:
      ok = RtfWriter::Write(*m_message, path, &error);
      // The RTF, iCalendar and vCalendar writers do not report attachments, so the gap is counted
      // from the message after writing. The HTML and vCard writers fill the gap themselves, and
      // the MSG, MHTML and EML formats leave it as constructed.
      gaps.attachments = UserAttachmentsLeftOut(*m_message);
      break;
    case olHTML:
      ok = HtmlWriter::Write(*m_message, path, &error, &gaps.attachments);
      break;
    case olICal:
      ok = ICalendarWriter::Write(*m_message, path, &error, &gaps.undated);
      gaps.attachments = UserAttachmentsLeftOut(*m_message);
      break;
    case olVCal:
      ok = VCalendarWriter::Write(*m_message, path, &error, &gaps.undated);
      gaps.attachments = UserAttachmentsLeftOut(*m_message);
      break;
    case olVCard:
      ok = VCardWriter::Write(*m_message, path, &error, &gaps.attachments);
      break;
    default:
      throw DispatchException(QStringLiteral("MAPI_E_NO_SUPPORT: save format %1 is not supported.").arg(format),
                              E_NOTIMPL);
  }
  if (!ok) throw DispatchException(error, E_FAIL);
  return gaps;
}

Variant RdoMail::Field(std::uint32_t tag) const {
  // Ids from 0x8000 up are named and go through FindNamed; a missing property gives an empty
  // variant.
  const MapiValue* value = TagId(tag) >= 0x8000 ? FindNamed(TagId(tag)) : m_message->props.Find(TagId(tag));
  if (!value) return Variant();
  return ToVariant(*value);  // times as VT_DATE, as every table column answers them
}

}  // namespace mapi
