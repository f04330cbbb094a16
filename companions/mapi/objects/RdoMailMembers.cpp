// The item members beyond save-as: named-property ids, property puts, copy, save, sender
// fields, read and sent states, import, recipients and the item's session.

#include "companions/mapi/objects/EntryIds.h"
#include "companions/mapi/objects/MapiSession.h"
#include "companions/mapi/objects/MapiStandInControl.h"
#include "companions/mapi/formats/MessageFiles.h"
#include "companions/mapi/objects/RdoMail.h"
#include "companions/mapi/objects/RdoRecipients.h"

namespace mapi {

namespace {

const QString kMail = QStringLiteral("Mail");
constexpr std::int32_t MSGFLAG_READ = 0x1;
constexpr std::int32_t MSGFLAG_UNSENT = 0x8;
constexpr std::uint16_t PR_SENDER_ENTRYID = 0x0C19;
constexpr std::uint16_t PR_SENT_REPRESENTING_ENTRYID = 0x0041;

// Properties that name the item's place in its store (entry, record and search keys, parent and
// store identifiers, row ids): never carried into a copy.
constexpr std::uint16_t kStoreBound[] = {0x0FFF, 0x0FF9, 0x300B, 0x0E09, 0x0FFB, 0x0FFA, 0x67F2, 0x67F3};

}  // namespace

// The new item owns its content from the start. m_own holds it and m_message points at the same
// object, so Edit never copies it and Save writes it into m_folder. m_message is set in the body
// because it is declared before m_own, and in the initializer list it would be built before m_own
// exists.
RdoMail::RdoMail(MapiMessage message, FolderPlace folder)
    : m_message(), m_own(std::make_shared<MapiMessage>(std::move(message))), m_folder(std::move(folder)) {
  m_message = m_own;
}

// Copy on first change: an item made over a shared read-only message copies it into m_own and
// repoints m_message, so other holders of that message never see the edit. Later calls return the
// same copy. Each caller here locks m_mutex before calling.
MapiMessage& RdoMail::Edit() {
  if (!m_own) {
    m_own = std::make_shared<MapiMessage>(*m_message);
    m_message = m_own;
  }
  return *m_own;
}

// Named ids are resolved against the table of the item's own store: a live mailbox first, then a
// PST file. An item with neither falls back to NamedIdTable::Unbound().
NamedIdTable& RdoMail::Names() const {
  if (m_folder.store.mailbox) return m_folder.store.mailbox->NamedIds();
  return m_folder.store.pst ? m_folder.store.pst->NamedIds() : NamedIdTable::Unbound();
}

// Turns a named-property id back into its name key through the store's table, then looks that key
// up among the message's named properties. It returns null when the store does not know the id or
// the item lacks the property.
const MapiValue* RdoMail::FindNamed(std::uint16_t id) const {
  const auto key = Names().NameOf(id);
  if (!key) return nullptr;
  const auto& named = m_message->props.Named();
  auto it = named.find(*key);
  return it == named.end() ? nullptr : &it->second;
}

// The value is converted to the tag's type first, so a type mismatch throws before any copy or
// change is made. Ids from 0x8000 up are stored by name key rather than by number, so they go
// through the store's table, and an id the store never handed out is refused. Lower ids are set
// directly.
void RdoMail::SetField(std::uint32_t tag, const Variant& value) {
  std::lock_guard lock(m_mutex);
  const auto converted = FromVariant(value, TagType(tag));
  if (!converted)
    ThrowMapi(kMail, QStringLiteral("Fields"), MapiCode::InvalidParameter,
              QStringLiteral("property type 0x%1").arg(TagType(tag), 4, 16, QLatin1Char('0')));
  const std::uint16_t id = TagId(tag);
  if (id >= 0x8000) {
    const auto key = Names().NameOf(id);
    if (!key)
      ThrowMapi(kMail, QStringLiteral("Fields"), MapiCode::InvalidParameter,
                QStringLiteral("the named property 0x%1 is unknown to the store").arg(id, 4, 16, QLatin1Char('0')));
    Edit().props.SetNamed(*key, *converted);
    return;
  }
  Edit().props.Set(id, *converted);
}

// The source is copied under its own lock, and that lock is released before the target's lock is
// taken, so the two locks are never held together. Store-bound properties are stripped so that the
// copy never claims the source's identity.
void RdoMail::CopyInto(DispatchObject* target) {
  MapiMessage content;
  {
    std::lock_guard lock(m_mutex);
    content = *m_message;
  }
  for (std::uint16_t id : kStoreBound) content.props.Remove(id);
  // A target item has its whole content replaced, through its own copy-on-write.
  if (auto* item = dynamic_cast<RdoMail*>(target)) {
    std::lock_guard lock(item->m_mutex);
    item->Edit() = std::move(content);
    return;
  }
  // A target folder gets a new item built from the copy and saved at once. Any other target type
  // is refused.
  if (auto* folder = dynamic_cast<RdoFolder*>(target)) {
    ObjectRef<RdoMail> copy(new RdoMail(std::move(content), folder->Place()));
    copy->Release();  // the ref holds the only reference
    copy->Save();
    return;
  }
  throw OleException(DISP_E_TYPEMISMATCH);
}

// The checks run in this order: deleted, no store, already saved. Each item is appended at most
// once, and a second Save throws instead of writing a duplicate. m_saved is set only after a
// successful write, so a failed save can be tried again.
void RdoMail::Save() {
  std::lock_guard lock(m_mutex);
  if (m_deleted) ThrowMapi(kMail, QStringLiteral("Save"), MapiCode::NotFound, QStringLiteral("the item was deleted"));
  if (!m_folder.store.pst && !m_folder.store.mailbox)
    ThrowMapi(kMail, QStringLiteral("Save"), MapiCode::NoSupport, QStringLiteral("the item belongs to no folder"));
  if (m_saved) ThrowMapi(kMail, QStringLiteral("Save"), MapiCode::NoSupport, QStringLiteral("the item is saved already"));
  // Edit makes the item's own copy so that UpdateDisplayLists can change it before it is written.
  MapiMessage& message = Edit();
  message.UpdateDisplayLists();
  if (m_folder.store.mailbox) {
    SaveToMailbox(m_folder, message);
    m_saved = true;
    return;
  }
  MapiFailure failure{};
  if (!m_folder.store.pst->AppendMessage(m_folder.nid, message, &failure))
    ThrowMapi(kMail, QStringLiteral("Save"), failure.code, failure.detail);
  m_saved = true;
}

// The three lambdas share the shape of several members. Text members get and put one text
// property. Entry-id members are put-only and take hex text, parsed before the lock is taken. Flag
// members map one bit of PR_MESSAGE_FLAGS.
Variant RdoMail::InvokeItem(DISPID dispid, unsigned short flags, const VariantList& args) {
  const auto textMember = [&](std::uint16_t id) -> Variant {
    Expect(flags, DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT);
    std::lock_guard lock(m_mutex);
    if (flags & DISPATCH_PROPERTYPUT) {
      Edit().props.Set(id, MapiValue::Text(Arg(args, 0).ToString()));
      return Variant();
    }
    return Variant(m_message->props.Text(id));
  };
  const auto entryIdMember = [&](std::uint16_t id, const QString& member) -> Variant {
    Expect(flags, DISPATCH_PROPERTYPUT);
    const auto bytes = HexBytes(Arg(args, 0).ToString());
    if (!bytes) ThrowMapi(kMail, member, MapiCode::InvalidParameter, QStringLiteral("the entry identifier is no hex text"));
    std::lock_guard lock(m_mutex);
    Edit().props.Set(id, MapiValue::Binary(*bytes));
    return Variant();
  };
  // When setWhenTrue is false, the member reads TRUE while the bit is clear. For example, UnRead
  // on flags 0x9 sees bit 0x1 set and reads FALSE. Putting UnRead TRUE gives on = false, which
  // clears the bit and leaves 0x8.
  const auto flagMember = [&](std::int32_t flag, bool setWhenTrue) -> Variant {
    Expect(flags, DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYGET);
    std::lock_guard lock(m_mutex);
    const std::int32_t current = m_message->props.Long(PR_MESSAGE_FLAGS);
    if (flags & DISPATCH_PROPERTYGET) return Variant(((current & flag) != 0) == setWhenTrue);
    const bool on = Arg(args, 0).ToBool() == setWhenTrue;
    Edit().props.Set(PR_MESSAGE_FLAGS, MapiValue::Long(on ? (current | flag) : (current & ~flag)));
    return Variant();
  };
  switch (dispid) {
    case kGetIDsFromNames: {
      Expect(flags, DISPATCH_METHOD);
      const auto guid = GuidFromText(Arg(args, 0).ToString());
      if (!guid)
        ThrowMapi(kMail, QStringLiteral("GetIDsFromNames"), MapiCode::InvalidParameter,
                  QStringLiteral("\"%1\" is no GUID").arg(Arg(args, 0).ToString()));
      NamedPropertyKey key;
      key.guid = *guid;
      const Variant& name = Arg(args, 1);
      // A text name gives a string-named key, and any other value is taken as a numeric id.
      if (name.vt() == VT_BSTR) {
        key.isString = true;
        key.name = name.ToString();
      } else {
        key.lid = static_cast<std::uint32_t>(name.ToInt());
      }
      // The id is returned in the upper 16 bits with a zero type part, so the caller adds a
      // property type. For example, id 0x8005 becomes 0x80050000, which reads as a negative int.
      return Variant(static_cast<int>(static_cast<std::uint32_t>(Names().IdOf(key)) << 16));
    }
    case kCopyTo:
      Expect(flags, DISPATCH_METHOD);
      CopyInto(Arg(args, 0).ToDispatch());
      return Variant();
    case kSave:
      Expect(flags, DISPATCH_METHOD);
      Save();
      return Variant();
    case kSenderEmailAddress:
      return textMember(PR_SENDER_EMAIL_ADDRESS);
    case kSenderEmailType:
      return textMember(PR_SENDER_ADDRTYPE);
    case kSenderName:
      return textMember(PR_SENDER_NAME);
    case kSenderEntryID:
      return entryIdMember(PR_SENDER_ENTRYID, QStringLiteral("SenderEntryID"));
    case kSentOnBehalfOfName:
      return textMember(PR_SENT_REPRESENTING_NAME);
    case kSentOnBehalfOfEmailAddress:
      return textMember(PR_SENT_REPRESENTING_EMAIL_ADDRESS);
    case kSentOnBehalfOfEmailType:
      return textMember(PR_SENT_REPRESENTING_ADDRTYPE);
    case kSentOnBehalfOfEntryID:
      return entryIdMember(PR_SENT_REPRESENTING_ENTRYID, QStringLiteral("SentOnBehalfOfEntryID"));
    // A saved mailbox item is removed from the server. A saved PST item is refused before anything
    // is marked. An unsaved item is only marked deleted, so that a later Save throws.
    case kDelete: {
      Expect(flags, DISPATCH_METHOD);
      std::lock_guard lock(m_mutex);
      if (m_saved && m_folder.store.mailbox) {
        DeleteFromMailbox(m_folder, *m_message);
      } else if (m_saved) {
        ThrowMapi(kMail, QStringLiteral("Delete"), MapiCode::NoSupport,
                  QStringLiteral("a saved item of a PST file cannot be deleted"));
      }
      m_deleted = true;
      return Variant();
    }
    case kSent:  // TRUE: the copy is no draft
      return flagMember(MSGFLAG_UNSENT, false);
    case kUnRead:
      return flagMember(MSGFLAG_READ, false);
    case kImport: {
      Expect(flags, DISPATCH_METHOD);
      MapiFailure failure{};
      // The file is read before the lock is taken, so file reading never holds the mutex. On
      // success it replaces the item's whole content.
      auto message = ReadMessageFile(Arg(args, 0).ToString(), Arg(args, 1).ToInt(), &failure);
      if (!message) ThrowMapi(kMail, QStringLiteral("Import"), failure.code, failure.detail);
      std::lock_guard lock(m_mutex);
      Edit() = std::move(*message);
      return Variant();
    }
    case kRecipients:
      Expect(flags, DISPATCH_PROPERTYGET);
      return Hand(new RdoRecipients(this));
    case kSession:
      Expect(flags, DISPATCH_PROPERTYGET);
      // A stand-alone item has no folder session, so it is handed a fresh session object.
      if (m_folder.session) return Variant(m_folder.session.get());
      return Hand(new RdoSession);
    default:
      ThrowMemberNotFound();
  }
}

}  // namespace mapi
