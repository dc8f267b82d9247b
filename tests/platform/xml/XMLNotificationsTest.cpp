// Attribute changes announce themselves to the document, in order, and a
// change refused by a read-only node announces nothing.
#include "TestBindings.h"

#include "platform/xml/XMLDoc.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <memory>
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
