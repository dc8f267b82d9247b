// Documents survive writing and loading again, read through their typed
// getters; and every writable value of every class met carries its type's
// extremes through the text.
#include "Documents.h"
#include "RoundTrip.h"

#include <gtest/gtest.h>

namespace
{

constexpr const char* kRoundTripFixtures[] = {"effects-profiles.dae", "coverage-1.5.dae", "figure-1.5.dae", "cg.dae",
                                              "states.dae", "physics.dae", "formula-ns.dae",
                                              "kinematics.dae", "brep.dae"};

TEST(DAESchemaRoundTrip, WrittenDocumentsLoadToTheSameRecordAndText)
{
  for (const char* name : kRoundTripFixtures)
  {
    SCOPED_TRACE(name);
    std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath(name));
    std::shared_ptr<TXMLDocument> doc = root->OwnerDocument();
    const std::string loaded = doc->XML();
    const TDocumentRecord before = RecordDocument(*doc);
    const std::string written = doc->XML();
    // Recording reads only what is present: nothing was added.
    EXPECT_EQ(written, loaded);

    std::shared_ptr<TXMLDocument> again = TXMLDocument::Create();
    again->LoadFromXML(written);
    again->GetDocBinding("COLLADA", TXMLCOLLADA::ClassInfo);
    const TDocumentRecord after = RecordDocument(*again);
    EXPECT_EQ(after.Lines, before.Lines);
    EXPECT_EQ(again->XML(), written);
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

// The check's thunks are the typed accessors themselves: a Single setter
// narrows what it is handed, so the double 0.1 does not come back.
TEST(DAESchemaRoundTrip, ThunksGoThroughTheTypedAccessors)
{
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  doc->LoadFromXML("<x/>");
  std::shared_ptr<TXMLNode> node = doc->GetDocBinding("x", TXMLSampler_states::ClassInfo);
  const TXMLPropertyInfo* bias = nullptr;
  for (const TValueProperty& v : ValueProperties(DAEBindingInfo("TXMLSampler_states")))
    if (std::string_view(v.Property->Name) == "Mip_bias")
      bias = v.Property;
  ASSERT_NE(bias, nullptr);
  bias->Write(*node, XMLFromDouble(0.1));
  EXPECT_EQ(node->XML(), "<x><mip_bias>0.100000001490116</mip_bias></x>");
  EXPECT_EQ(bias->Read(*node), "0.100000001490116");
  EXPECT_EQ(XMLCast<IXMLSampler_states>(node)->Get_Mip_bias(), 0.1f);
}

} // namespace
