// The automation layer and the call guard that turns its failures into texts.

#include "mailstore/ComCallGuard.h"
#include "platform/automation/ClassRegistry.h"
#include "platform/automation/DispatchDriver.h"

#include "platform/Settings.h"
#include <gtest/gtest.h>

namespace {

// An object that counts its live instances and answers a few members.
class CountedObject : public DispatchObject {
 public:
  // Counts live instances across all tests; each test checks that it returns to 0.
  static inline int live = 0;
  CountedObject() { ++live; }
  // dispid 1 doubles its first argument, 2 to 4 each throw a different kind of failure for the
  // guard to sort, and any other dispid reaches ThrowMemberNotFound.
  Variant Invoke(DISPID dispid, unsigned short flags, const VariantList& args) override {
    switch (dispid) {
      case 1: return Variant(Arg(args, 0).ToInt() * 2);
      case 2: throw DispatchException(QStringLiteral("MAPI_E_NETWORK_ERROR: lost"));
      case 3: throw OleException(E_INVALIDARG);
      case 4: throw 42;
      default: (void)flags; ThrowMemberNotFound();
    }
  }

 protected:
  // Protected, so an object ends only by losing its last reference.
  ~CountedObject() override { --live; }
};

}  // namespace

TEST(AutomationTest, DriversOwnTheirObjects) {
  {
    // The driver takes the new object's only reference.
    DispatchDriver driver(new CountedObject);
    EXPECT_EQ(CountedObject::live, 1);
    EXPECT_EQ(driver.InvokeHelper(1, DISPATCH_METHOD, {Variant(21)}).ToInt(), 42);
    // The copy adds a reference, so releasing the first driver leaves the object alive until the
    // copy goes out of scope.
    DispatchDriver copy = driver;
    EXPECT_EQ(driver.m_lpDispatch->RefCount(), 2);
    driver.ReleaseDispatch();
    EXPECT_EQ(CountedObject::live, 1);
    EXPECT_FALSE(driver);
    // An empty driver ignores calls.
    EXPECT_TRUE(driver.InvokeHelper(2, DISPATCH_METHOD).IsEmpty());
  }
  EXPECT_EQ(CountedObject::live, 0);

  // Without auto-release the driver leaves the reference to its owner.
  auto* object = new CountedObject;
  { DispatchDriver borrowed(object, false); }
  EXPECT_EQ(CountedObject::live, 1);
  {
    // Holding the object in a Variant adds a reference, so the Release below doesn't end it. The
    // copied Variant keeps it alive after held is cleared, until the scope ends.
    Variant held(object);  // a second reference
    object->Release();
    EXPECT_EQ(CountedObject::live, 1);
    Variant copy = held;
    held.Clear();
  }
  EXPECT_EQ(CountedObject::live, 0);
}

TEST(AutomationTest, ClassesAreCreatedByProgIdOrClsid) {
  auto& registry = ClassRegistry::Instance();
  // Each class is registered under both a ProgID and a CLSID.
  registry.Register("Test.Counted", "{11111111-2222-3333-4444-555555555555}", [] { return new CountedObject; });
  registry.Register("Test.Lower", "{AAAAAAAA-0000-0000-0000-00000000000B}", [] { return new CountedObject; });
  struct Case {
    QString name;
    bool created;
    SCODE failure;
  };
  // A CLSID is matched whatever its letter case, and the repeated entry shows that creating a
  // class twice works. An unknown ProgID fails with CO_E_CLASSSTRING, an unknown CLSID with
  // REGDB_E_CLASSNOTREG.
  const Case cases[] = {
      {"Test.Counted", true, S_OK},
      {"{11111111-2222-3333-4444-555555555555}", true, S_OK},
      {"{11111111-2222-3333-4444-555555555555}", true, S_OK},
      {"{aaaaaaaa-0000-0000-0000-00000000000b}", true, S_OK},
      {"Test.Missing", false, CO_E_CLASSSTRING},
      {"{00000000-0000-0000-0000-000000000001}", false, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    // A fresh driver for each case, so one failure leaves nothing for the next.
    DispatchDriver driver;
    OleException error;
    EXPECT_EQ(driver.CreateDispatch(c.name, &error), c.created) << c.name.toStdString();
    if (!c.created) {
      EXPECT_EQ(error.m_sc, c.failure);
    }
  }

  // The guard's creation: a ProgID that fails leaves its text and falls back to the CLSID.
  DispatchDriver driver;
  QString text;
  // The ProgID is tried first; its failure text stays in text although the CLSID fallback
  // succeeds.
  EXPECT_TRUE(CreateComObject(driver, "Test.NotThere", "{11111111-2222-3333-4444-555555555555}", &text));
  EXPECT_TRUE(text.startsWith("Invalid class string.\n\r\n\rSeems like Outlook")) << text.toStdString();
  driver.ReleaseDispatch();
  registry.Unregister("Test.Counted");
  registry.Unregister("Test.Lower");
  // Both names are now unregistered, so creation fails; live is 0, since no created object is
  // still held.
  EXPECT_FALSE(CreateComObject(driver, "Test.Counted", "{11111111-2222-3333-4444-555555555555}", &text));
  EXPECT_EQ(CountedObject::live, 0);
}

TEST(ComCallGuardTest, FailuresBecomeTexts) {
  DispatchDriver driver(new CountedObject);
  struct Case {
    DISPID dispid;
    ComCallOutcome outcome;
    QString text;
  };
  // Ok leaves text untouched. A dispatch exception gives its own text, an OLE exception its system
  // message, and an unknown dispid surfaces as an OLE failure. A thrown non-exception is
  // OtherFailure with an empty text.
  const Case cases[] = {
      {1, ComCallOutcome::Ok, "unchanged"},
      {2, ComCallOutcome::DispatchFailure, "MAPI_E_NETWORK_ERROR: lost"},
      {3, ComCallOutcome::OleFailure, "The parameter is incorrect."},
      {4, ComCallOutcome::OtherFailure, ""},
      {99, ComCallOutcome::OleFailure, "Member not found."},
  };
  for (const Case& c : cases) {
    QString text = "unchanged";
    EXPECT_EQ(ComCallGuard([&] { driver.InvokeHelper(c.dispid, DISPATCH_METHOD, {Variant(1)}); }, &text), c.outcome);
    EXPECT_EQ(text, c.text);
  }
  // A long message is taken whole: the row that shows it shows its reason whole.
  QString words;
  while (words.size() < 800) words += QStringLiteral("the item \"Quarterly-Report-Final\" ");
  QString text;
  EXPECT_EQ(ComCallGuard([&] { throw DispatchException(words); }, &text), ComCallOutcome::DispatchFailure);
  EXPECT_EQ(text, words);
  // Given no exception, the text is empty.
  EXPECT_EQ(GetDispatchExceptionText(nullptr), "");
}

TEST(ComCallGuardTest, CreateErrorText) {
  // The support contact is set first, since the formatted text ends with it.
  AppSettings().WriteProfileString("Support", "Contact", "help@example.com");
  // FormatComCreateError takes the OLE exception a failed creation fills in.
  struct Fake : OleException {
    QString text;
    QString GetErrorMessage() const override { return text; }
  } e;
  // Traced: the line end inside the text is dropped, giving "Class not registered", and the
  // trailing line end and dots become a single period before the fixed advice.
  e.text = "Class not\r\n registered\n...";
  EXPECT_EQ(FormatComCreateError(&e),
            "Class not registered.\n\r\n\rSeems like Outlook is not installed in your system before installing Tarvox "
            "Software.\n\rPlease install any version of Outlook 32 or 64 bit.\n\r\n\rIn case if Outlook is installed "
            "after Tarvox Software installation, please reinstall Tarvox Software.\n\rIn case if you still face any "
            "problem, please contact help@example.com.");
}

TEST(ComCallGuardTest, ClassifyNetworkError) {
  const QString interruption = "Software is facing an interruption in finding folder items.\n\r";
  struct Case {
    QString text;
    bool network;
    QString result;
  };
  // A network error is found whatever its case, and the code is then shown in upper case after the
  // two added sentences, and the flag is set. "E_NETWORK_ERROR" without its prefix is not one.
  // MAPI_E_NOT_FOUND after other words keeps the text from the code onward under the interruption
  // line, but sets no flag; at the text's start, it leaves the text unchanged.
  const Case cases[] = {
      {"Error in Items: MAPI_E_NETWORK_ERROR", true, interruption + "Kindly check your network connection. MAPI_E_NETWORK_ERROR"},
      {"Error in Items: mapi_e_network_error", true, interruption + "Kindly check your network connection. MAPI_E_NETWORK_ERROR"},
      {"E_NETWORK_ERROR at start", false, "E_NETWORK_ERROR at start"},
      {"Failed: MAPI_E_NOT_FOUND (0x8004010F)", false, interruption + "MAPI_E_NOT_FOUND (0x8004010F)"},
      {"MAPI_E_NOT_FOUND first", false, "MAPI_E_NOT_FOUND first"},
      {"nothing to see", false, "nothing to see"},
  };
  for (const Case& c : cases) {
    QString text = c.text;
    // Starts at 0, so that each case shows whether it was set.
    unsigned char flag = 0;
    EXPECT_EQ(ClassifyNetworkError(text, flag), c.network) << c.text.toStdString();
    EXPECT_EQ(flag, c.network ? 1 : 0);
    EXPECT_EQ(text, c.result);
  }
  // The flag is never cleared here.
  QString text = "plain";
  // Already set; a non-network text must leave it so.
  unsigned char flag = 1;
  ClassifyNetworkError(text, flag);
  EXPECT_EQ(flag, 1);
}
