// Conformance documents of the shared corpus (see its README), read in
// place through the bindings: a formula bound down to its MathML, and a
// kinematics model's chain of links.
// Skipped when the corpus is not beside the source tree and DAE_CORPUS names
// no folder.
#include "Documents.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.CTypes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Formula.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.MTypes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace
{

std::string CorpusFile(const std::string& relative)
{
  const char* configured = std::getenv("DAE_CORPUS");
  const std::string folder = configured ? configured : KARVONA_TEST_DATA_DIR "/../../../shared/corpus/collada";
  return folder + "/" + relative;
}

TEST(DAESchemaCorpus, OneFormulaBindsDownToItsMathML)
{
  const std::string path =
    CorpusFile("StandardDataSets/1_5/collada/library_formulas/formula/one_formula/one_formula.dae");
  if (!std::filesystem::is_regular_file(path))
    GTEST_SKIP() << "no corpus document " << path;
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(path);
  const std::string loaded = root->OwnerDocument()->XML();

  std::shared_ptr<IXMLMathtype> math =
    root->Get_Library_formulas()->Get_Item(0)->Get_Formula()->Get_Item(0)->Get_Technique_common()->Get_Math();
  EXPECT_EQ(math->NodeName(), "math:math");
  std::shared_ptr<IXMLApplytype> outer = math->Get_Apply();
  EXPECT_EQ(outer->NodeClass().Name, std::string("TXMLApplytype"));
  std::shared_ptr<IXMLArithtype> rootOperator = outer->Get_Root();
  EXPECT_EQ(rootOperator->NodeName(), "math:root");
  EXPECT_EQ(outer->Get_Degree()->Get_Cn()->NodeName(), "math:cn");
  EXPECT_EQ(outer->Get_Degree()->Get_Cn()->Text(), "2");

  // The sum of two powers, each of a parameter named by a COLLADA symbol.
  std::shared_ptr<IXMLApplytype> sum = outer->Get_Apply();
  std::shared_ptr<TXMLNodeList> terms = sum->ChildNodes();
  int symbols = 0;
  for (int i = 0; i < terms->Count(); ++i)
  {
    if (terms->Nodes(i)->LocalName() != "apply")
      continue;
    std::shared_ptr<IXMLCsymboltype> symbol = XMLCast<IXMLApplytype>(terms->Nodes(i))->Get_Csymbol();
    EXPECT_EQ(symbol->Get_Encoding(), "COLLADA");
    ++symbols;
  }
  EXPECT_EQ(symbols, 2);
  // Every read found what the document holds: nothing was appended.
  EXPECT_EQ(root->OwnerDocument()->XML(), loaded);
}

// The deepest level of "link" elements below node, each checked to be bound
// as a link; -1 when one is not.
int LinkDepth(TXMLNode& node)
{
  int deepest = 0;
  std::shared_ptr<TXMLNodeList> children = node.ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
  {
    std::shared_ptr<TXMLNode> child = children->Nodes(i);
    if (child->NodeType() != TNodeType::ntElement)
      continue;
    const bool link = child->LocalName() == "link";
    if (link && std::string_view(child->NodeClass().Name) != "TXMLLink_type")
      return -1;
    const int below = LinkDepth(*child);
    if (below < 0)
      return -1;
    deepest = std::max(deepest, below + (link ? 1 : 0));
  }
  return deepest;
}

TEST(DAESchemaCorpus, KinematicsChainBindsALinkAtEveryLevel)
{
  const std::string path = CorpusFile(
    "StandardDataSets/1_5/collada/library_kinematics_model/kinematics_model/asset/contributor/ip_addresss/"
    "ip_addresss.dae");
  if (!std::filesystem::is_regular_file(path))
    GTEST_SKIP() << "no corpus document " << path;
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(path);
  EXPECT_EQ(LinkDepth(*root), 3);
}

} // namespace
