// Attribute changes announce themselves to the document, in order, and a
// change refused by a read-only node announces nothing.
#include "TestBindings.h"

#include "platform/xml/XMLDoc.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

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
