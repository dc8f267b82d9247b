// Documents survive writing and loading again, read through their typed
// getters; and every writable value of every class met carries its type's
// extremes through the text.
#include "Documents.h"
#include "RoundTrip.h"

#include <gtest/gtest.h>

namespace
{

constexpr const char* kRoundTripFixtures[] = {"effects-profiles.dae", "coverage-1.5.dae", "figure-1.5.dae"};

TEST(DAESchemaRoundTrip, WrittenDocumentsLoadToTheSameRecordAndText)
{
  for (const char* name : kRoundTripFixtures)
  {
    SCOPED_TRACE(name);
    std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath(name));
    std::shared_ptr<TXMLDocument> doc = root->OwnerDocument();
    const TDocumentRecord before = RecordDocument(*doc);
    const std::string written = doc->XML();

    std::shared_ptr<TXMLDocument> again = TXMLDocument::Create();
    again->LoadFromXML(written);
    again->GetDocBinding("COLLADA", TXMLCOLLADA::ClassInfo);
    const TDocumentRecord after = RecordDocument(*again);
    EXPECT_EQ(after.Lines, before.Lines);
    EXPECT_EQ(again->XML(), written);
    // Recording reads only what is present: nothing was added.
    EXPECT_EQ(doc->XML(), written);
  }
}

TEST(DAESchemaRoundTrip, EveryWritableValueOfEveryClassMetCarriesItsSamples)
{
  std::set<std::string> classes;
  for (const char* name : kRoundTripFixtures)
  {
    const TDocumentRecord record = RecordDocument(*LoadColladaFile(DaeFixturePath(name))->OwnerDocument());
    classes.insert(record.Classes.begin(), record.Classes.end());
  }
  std::vector<std::string> faults;
  size_t checked = 0;
  for (const std::string& name : classes)
  {
    const TXMLBindingClassInfo* info = DAEBindingInfo(name);
    if (!info)
      continue; // the plain node
    const std::vector<std::string> found = SampleRoundTripFaults(*info);
    faults.insert(faults.end(), found.begin(), found.end());
    checked += ValueProperties(info).size();
  }
  EXPECT_EQ(faults, std::vector<std::string>());
  EXPECT_GT(checked, 0u);
}

// The fault the check exists for: a value whose text does not read back.
TEST(DAESchemaRoundTrip, SampleCheckReportsAValueThatDoesNotComeBack)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML("<x><mip_bias>0.1</mip_bias></x>");
  std::shared_ptr<TXMLNode> node = doc->GetDocBinding("x", TXMLSampler_states::ClassInfo);
  const TXMLBindingClassInfo* info = DAEBindingInfo("TXMLSampler_states");
  for (const TValueProperty& v : ValueProperties(info))
    if (std::string_view(v.Property->Name) == "Mip_bias")
    {
      // A single does not hold the double 0.1: its text differs.
      v.Property->Write(*node, XMLFromDouble(0.1));
      EXPECT_NE(v.Property->Read(*node), XMLFromDouble(0.1));
      EXPECT_EQ(v.Property->Read(*node), "0.100000001490116");
    }
}

} // namespace
