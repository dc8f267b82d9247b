// Attribute changes announce themselves to the document, in order, and a
// change refused by a read-only node announces nothing.
#include "TestBindings.h"

#include "platform/xml/XMLDoc.h"

#include "tests/support/ExceptionMessage.h"
#include "tests/support/HandlerMoves.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Records every announcement as "before add", "after remove" and so on.
struct TChangeLog
{
  std::vector<std::string> Lines;

  explicit TChangeLog(TXMLDocument& doc)
  {
    doc.BeforeNodeChange = [this](TXMLNode& node, TNodeChange change) { Add("before", node, change); };
    doc.AfterNodeChange = [this](TXMLNode& node, TNodeChange change) { Add("after", node, change); };
  }

  void Add(const char* when, TXMLNode& node, TNodeChange change)
  {
    Lines.push_back(std::string(when) + (change == TNodeChange::ncAddAttribute ? " add " : " remove ") +
                    node.NodeName());
  }
};

using TLines = std::vector<std::string>;

TEST(XMLNotifications, SetAttributeAnnouncesBeforeThenAfterAndMarksModified)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra/></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  TXMLDocument& doc = *root->OwnerDocument();
  doc.SetModified(false);
  TChangeLog log(doc);
  extra->Set_Id("a");
  EXPECT_EQ(log.Lines, (TLines{"before add extra", "after add extra"}));
  EXPECT_TRUE(doc.Modified());
  EXPECT_EQ(extra->Get_Id(), "a");
}

TEST(XMLNotifications, ReadingAnAbsentAttributeAnnouncesCreationAndInsertion)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra href=\"x\"/></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  TXMLDocument& doc = *root->OwnerDocument();
  doc.SetModified(false);
  TChangeLog log(doc);
  EXPECT_EQ(extra->Get_Href(), "x"); // present: nothing changes
  EXPECT_EQ(log.Lines, TLines());
  EXPECT_FALSE(doc.Modified());
  EXPECT_EQ(extra->Get_Id(), "");
  EXPECT_EQ(log.Lines, (TLines{"before add extra", "before add extra", "after add extra"}));
  EXPECT_TRUE(doc.Modified());
  EXPECT_EQ(doc.XML(), "<r><extra href=\"x\" id=\"\"/></r>");
}

TEST(XMLNotifications, RemovingAnAttributeAnnouncesRemoval)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra id=\"x\"/></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  TChangeLog log(*root->OwnerDocument());
  extra->SetAttribute("id", std::nullopt);
  extra->SetAttribute("id", std::nullopt); // nothing left to remove: no change
  EXPECT_EQ(log.Lines, (TLines{"before remove extra", "after remove extra"}));
  EXPECT_FALSE(extra->HasAttribute("id"));
}

TEST(XMLNotifications, ReadOnlyNodeRefusesWithoutAnnouncing)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra/></r>");
  std::shared_ptr<TTestExtra> extra = root->Get_Extra();
  TXMLDocument& doc = *root->OwnerDocument();
  doc.SetModified(false);
  extra->SetReadOnly(true);
  TChangeLog log(doc);
  EXPECT_EQ(MessageOf([&] { extra->Set_Id("a"); }), "Knoten ist schreibgesch\xC3\xBCtzt");
  EXPECT_EQ(MessageOf([&] { extra->Get_Id(); }), "Knoten ist schreibgesch\xC3\xBCtzt");
  EXPECT_EQ(log.Lines, TLines());
  EXPECT_FALSE(doc.Modified());
  EXPECT_EQ(doc.XML(), "<r><extra/></r>");
}

TEST(XMLNotifications, LoadingClearsModified)
{
  std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra/></r>");
  TXMLDocument& doc = *root->OwnerDocument();
  root->Get_Extra()->Set_Id("a");
  EXPECT_TRUE(doc.Modified());
  doc.LoadFromXML("<r/>");
  EXPECT_FALSE(doc.Modified());
}

} // namespace

// A handler may replace itself (its captures go with the old one) or
// raise: a raise before the change leaves the attribute as it was, one
// after it keeps the change; either reaches the caller.
TEST(XMLNotifications, AHandlerMayReplaceItselfOrRaise)
{
  struct TRow
  {
    const char* Name;
    bool Before;
    bool Raise;
    std::string Id;
  };
  const TRow rows[] = {
    {"before, replaces itself", true, false, "b"},
    {"after, replaces itself", false, false, "b"},
    {"before, raises", true, true, "a"},
    {"after, raises", false, true, "b"},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra id=\"a\"/></r>");
    std::shared_ptr<TTestExtra> extra = root->Get_Extra();
    TXMLDocument& doc = *root->OwnerDocument();
    TXMLDocument::TNodeChangeEvent& event = row.Before ? doc.BeforeNodeChange : doc.AfterNodeChange;
    auto seen = std::make_shared<std::vector<std::string>>();
    event = [&event, &row, seen](TXMLNode& node, TNodeChange) {
      event = nullptr; // frees this handler's own captures
      seen->push_back(node.NodeName());
      if (row.Raise)
        throw std::runtime_error("raised by a handler");
    };
    if (row.Raise)
      EXPECT_THROW(extra->Set_Id("b"), std::runtime_error);
    else
      extra->Set_Id("b");
    EXPECT_EQ(*seen, std::vector<std::string>{"extra"});
    EXPECT_EQ(extra->Get_Id(), row.Id);
    extra->Set_Id("c"); // the document goes on
    EXPECT_EQ(extra->Get_Id(), "c");
  }
}

namespace
{

// What a change handler may do to the attribute being changed, at each
// place that announces a change: set it, remove it, remove it and set it
// again, load another text into the document, set it and load another
// document in place of this one (the game's last handles of it go), or
// raise.
enum class TXMLMove { SetProperty, ClearContainer, Replace, Reload, LoadAnother, Raise };

// What the operation's element holds once the handlers ran.
using THeld = std::function<std::optional<std::string>()>;

// The announcing operations on <extra>, each starting from its own text,
// run through the game's handle (which a handler may point elsewhere).
struct TXMLOperation
{
  const char* Function;
  const char* Text;
  std::function<void(std::shared_ptr<TTestExtra>&, const THeld&)> Run;
  std::optional<std::string> Done; // the id after the operation alone
};

std::optional<std::string> IdOf(const TTestExtra& extra)
{
  const std::optional<std::string_view> view = extra.AttributeView("id");
  return view ? std::optional<std::string>(*view) : std::nullopt;
}

int CountOf(const std::string& text, const std::string& part)
{
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

} // namespace

// Every announcing operation times every move, the move made in the before
// and in the after handler: the operation ends without touching a removed
// attribute, the element keeps at most one id, a raise leaves the change
// undone (before) or done (after) and the document goes on.
TEST(XMLNotifications, EveryAnnouncementTimesEveryMove)
{
  const TXMLOperation operations[] = {
    {"TXMLNode::SetAttribute (a value)", "<r><extra id=\"a\"/></r>",
     [](std::shared_ptr<TTestExtra>& e, const THeld&) { e->Set_Id("b"); }, "b"},
    {"TXMLNode::SetAttribute (none)", "<r><extra id=\"a\"/></r>",
     [](std::shared_ptr<TTestExtra>& e, const THeld&) { e->SetAttribute("id", std::nullopt); }, std::nullopt},
    // What a read gives is what the element holds once the handlers ran
    // (absent reads as the empty text).
    {"TXMLNode::AttributeForRead (absent, made)", "<r><extra/></r>",
     [](std::shared_ptr<TTestExtra>& e, const THeld& held) {
       const std::string got = e->Get_Id();
       EXPECT_EQ(got, held().value_or(""));
     },
     ""},
    // An attribute node asked for by name; one a handler removed is not
    // found.
    {"TXMLNodeList::Nodes (an absent attribute, made)", "<r><extra/></r>",
     [](std::shared_ptr<TTestExtra>& e, const THeld& held) {
       std::shared_ptr<TXMLNode> node;
       try
       {
         node = e->AttributeNodes()->Nodes("id");
       }
       catch (const EXMLDocError&)
       {
         EXPECT_FALSE(held()) << "not found, yet there";
         return;
       }
       EXPECT_EQ(node->Text(), held().value_or("?"));
     },
     ""},
  };
  const std::pair<TXMLMove, const char*> moves[] = {
    {TXMLMove::SetProperty, "set the property being applied"},
    {TXMLMove::ClearContainer, "remove the attribute"},
    {TXMLMove::Replace, "remove the attribute and set it again"},
    {TXMLMove::Reload, "load another text (the node's DOM retires)"},
    {TXMLMove::LoadAnother, "set the attribute, then load another document in place of this one"},
    {TXMLMove::Raise, "raise"},
  };
  for (const TXMLOperation& op : operations)
    for (const bool before : {true, false})
      for (const auto& entry : moves)
      {
        const TXMLMove move = entry.first;
        const char* const moveName = entry.second;
        SCOPED_TRACE(std::string(op.Function) + (before ? ", before: " : ", after: ") + moveName);
        std::shared_ptr<TTestRoot> root = BindTestRoot(op.Text);
        std::shared_ptr<TTestExtra> extra = root->Get_Extra();
        TXMLDocument* doc = root->OwnerDocument().get();
        const std::optional<std::string> start = IdOf(*extra);
        int calls = 0;
        (before ? doc->BeforeNodeChange : doc->AfterNodeChange) = [&](TXMLNode&, TNodeChange) {
          if (calls++ > 0)
            return;
          switch (move)
          {
          case TXMLMove::SetProperty: extra->SetAttribute("id", std::string("z")); break;
          case TXMLMove::ClearContainer: extra->SetAttribute("id", std::nullopt); break;
          case TXMLMove::Replace:
            extra->SetAttribute("id", std::nullopt);
            extra->SetAttribute("id", std::string("z"));
            break;
          case TXMLMove::Reload: doc->LoadFromXML("<r><extra id=\"new\"/></r>"); break;
          case TXMLMove::LoadAnother:
            extra->SetAttribute("id", std::string("old"));
            root = BindTestRoot("<r><extra id=\"new\"/></r>");
            extra = root->Get_Extra();
            doc = root->OwnerDocument().get();
            break;
          case TXMLMove::Raise: HandlerMoves::RaiseFromHandler();
          }
        };
        // A read in the document that went gives what the handler set there.
        const THeld held = [&] {
          return move == TXMLMove::LoadAnother ? std::optional<std::string>("old") : IdOf(*extra);
        };
        if (move == TXMLMove::Raise)
          EXPECT_THROW(op.Run(extra, held), HandlerMoves::EHandlerRaised);
        else
          op.Run(extra, held);
        EXPECT_GT(calls, 0);
        std::optional<std::string> expected;
        switch (move)
        {
        case TXMLMove::SetProperty:
        case TXMLMove::Replace:
          // Before: the operation applies over the handler's value (a read
          // finds it made); after: the handler's value stands.
          expected = before ? (op.Done == "" ? std::optional<std::string>("z") : op.Done) : "z";
          break;
        case TXMLMove::ClearContainer: expected = before ? op.Done : std::nullopt; break;
        case TXMLMove::Reload: expected = op.Done; break;
        case TXMLMove::LoadAnother: expected = "new"; break;
        case TXMLMove::Raise: expected = before ? start : op.Done; break;
        }
        EXPECT_EQ(IdOf(*extra), expected);
        EXPECT_LE(CountOf(extra->XML(), "id="), 1);
        if (move == TXMLMove::Reload || move == TXMLMove::LoadAnother)
        {
          EXPECT_EQ(doc->XML(), "<r><extra id=\"new\"/></r>") << "the loaded text is left alone";
        }
        // The document goes on, and loads back as it saves.
        doc->BeforeNodeChange = nullptr;
        doc->AfterNodeChange = nullptr;
        extra->Set_Id("c");
        EXPECT_EQ(extra->Get_Id(), "c");
        EXPECT_EQ(CountOf(extra->XML(), "id="), 1);
        EXPECT_EQ(BindTestRoot(doc->XML())->OwnerDocument()->XML(), doc->XML());
      }
}

// An attribute set in a namespace the element does not declare announces
// the declaration first: a handler there may load another document in
// place of this one, and the set ends on the document that went, leaving
// the new one alone.
TEST(XMLNotifications, ADeclarationsHandlerMayLoadAnotherDocument)
{
  for (const bool before : {true, false})
  {
    SCOPED_TRACE(before ? "before" : "after");
    std::shared_ptr<TTestRoot> root = BindTestRoot("<r><extra/></r>");
    std::shared_ptr<TTestExtra> extra = root->Get_Extra();
    TXMLDocument& doc = *root->OwnerDocument();
    int calls = 0;
    (before ? doc.BeforeNodeChange : doc.AfterNodeChange) = [&](TXMLNode&, TNodeChange) {
      if (calls++ == 0)
      {
        root = BindTestRoot("<r><extra id=\"new\"/></r>");
        extra = root->Get_Extra();
      }
    };
    extra->SetAttributeNS("p:id", "urn:p", std::string("b"));
    EXPECT_EQ(calls, 2) << "the attribute's own announcement goes to the document that went";
    EXPECT_EQ(root->OwnerDocument()->XML(), "<r><extra id=\"new\"/></r>");
    extra->SetAttributeNS("p:id", "urn:p", std::string("c"));
    EXPECT_EQ(BindTestRoot(root->OwnerDocument()->XML())->Get_Extra()->XML(),
              "<extra id=\"new\" xmlns:p=\"urn:p\" p:id=\"c\"/>");
  }
}
