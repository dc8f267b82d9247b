// Boundary-representation bindings: carriers, primitives and placements,
// swept and cylindrical surfaces, NURBS and splines.
#include "BindingWalk.h"
#include "Documents.h"

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Curve.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Nurbs.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Orient.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Shapes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Spline.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Surface.h"
#include "platform/xml/XMLDoc.h"
#include "platform/xml/XMLErrors.h"

#include <gtest/gtest.h>

namespace
{

// Checks the brep bindings by loading brep.dae, stepping down the typed getters and comparing the
// values and class names found there. One test walks the whole tree against the registration
// tables, and the others go to single curves, surfaces and NURBS. Items are picked by position, so
// the order of curves, surfaces and geometries in the fixture is part of what the tests expect.
// The helpers call the loader again on each use instead of sharing a document, so a test that sets
// values works on the nodes it fetched itself.
std::string ClassOf(const std::shared_ptr<TXMLNode>& node) { return node->NodeClass().Name; }

std::shared_ptr<IXMLGeometry_typeList> FixtureGeometries()
{
  return LoadColladaFile(DaeFixturePath("brep.dae"))->Get_Library_geometries()->Get_Item(0)->Get_Geometry();
}

// Only the first geometry is read as a brep; the second one holds the spline, which is reached
// through FixtureGeometries.
std::shared_ptr<IXMLBrep_type> FixtureBrep() { return FixtureGeometries()->Get_Item(0)->Get_Brep(); }

TEST(DAESchemaBrep, FixtureBindsAllTheWayDown)
{
  std::shared_ptr<IXMLCOLLADA> root = LoadColladaFile(DaeFixturePath("brep.dae"));
  TBindingWalk walk;
  // With no intended plain children listed, a plain node passes only as a text member, under a
  // technique or below another plain node. The root's own class is neither compared nor recorded,
  // because the walk looks at children only.
  WalkBindings(*root, DAEBindingInfo("TXMLCOLLADA"), "COLLADA", false, {}, walk);
  EXPECT_EQ(walk.Faults, std::vector<std::string>());
  // The five modules are demanded whole, list classes aside, so a class added to one of them fails
  // here until brep.dae holds an element of it. The named classes are demanded one by one. A base
  // class counts as met once a class derived from it is met.
  EXPECT_EQ(UnmetClasses(walk,
                         {"Karvona.DAE.Schema.Curve", "Karvona.DAE.Schema.Surface", "Karvona.DAE.Schema.Nurbs",
                          "Karvona.DAE.Schema.Spline", "Karvona.DAE.Schema.Orient"},
                         {"TXMLBrep_type", "TXMLOrigin_type", "TXMLSwept_surface_type", "TXMLLine_type",
                          "TXMLCircle_type", "TXMLEllipse_type", "TXMLParabola_type", "TXMLHyperbola_type",
                          "TXMLPlane_type", "TXMLSphere_type", "TXMLTorus_type", "TXMLCone_type", "TXMLVertices_type",
                          "TXMLEdges_type", "TXMLWires_type", "TXMLFaces_type", "TXMLPcurves_type", "TXMLShells_type",
                          "TXMLSolids_type"}),
            std::vector<std::string>());
}

TEST(DAESchemaBrep, CarriersHoldTheirPrimitivesAndPlacements)
{
  std::shared_ptr<IXMLBrep_type> brep = FixtureBrep();
  EXPECT_EQ(brep->Get_Source()->Count(), 3);
  EXPECT_EQ(brep->Get_Vertices()->Get_Id(), "verts");
  EXPECT_EQ(brep->Get_Solids()->Get_Count(), 1);

  std::shared_ptr<IXMLCurve_typeList> curves = brep->Get_Curves()->Get_Curve();
  // A wrong count ends the test here, before the fixed indexes below are used.
  ASSERT_EQ(curves->Count(), 6);
  std::shared_ptr<IXMLCurve_type> ring = curves->Get_Item(0);
  EXPECT_EQ(ring->Get_Name(), "ring");
  EXPECT_EQ(ring->Get_Circle()->Get_Radius(), 1.0);
  ASSERT_EQ(ring->Get_Orient()->Count(), 2);
  // Orient repeats and comes as a list, while origin is a single node; both are read as raw text,
  // so spacing matters.
  EXPECT_EQ(ring->Get_Orient()->Get_Item(1)->Text(), "1 0 0 90");
  EXPECT_EQ(ClassOf(ring->Get_Orient()->Get_Item(0)), "TXMLOrient_type");
  EXPECT_EQ(ring->Get_Origin()->Text(), "0 0 0");
  EXPECT_EQ(curves->Get_Item(1)->Get_Line()->Get_Direction(), "1 0 0");
  // Curves on surfaces give the same access.
  EXPECT_EQ(brep->Get_Surface_curves()->Get_Curve()->Get_Item(0)->Get_Line()->Get_Direction(), "0 1 0");

  // A new curve is of the class its container registers.
  std::shared_ptr<IXMLCurve_type> added = curves->Add();
  EXPECT_EQ(ClassOf(added), "TXMLCurve_type");
  // The list was fetched before the Add and held six curves, so seven shows that it sees the new
  // node.
  EXPECT_EQ(curves->Count(), 7);
}

TEST(DAESchemaBrep, SurfaceCylinderAndSweptSurface)
{
  std::shared_ptr<IXMLSurface_typeList> surfaces = FixtureBrep()->Get_Surfaces()->Get_Surface();
  ASSERT_EQ(surfaces->Count(), 7);
  std::shared_ptr<IXMLSurface_type_cylinder> cylinder = surfaces->Get_Item(0)->Get_Cylinder();
  EXPECT_EQ(cylinder->Get_Radius(), 2.5);
  EXPECT_EQ(cylinder->Get_Extra()->Count(), 1);
  cylinder->Set_Radius(0.75);
  EXPECT_EQ(cylinder->Get_Radius(), 0.75);
  EXPECT_EQ(surfaces->Get_Item(0)->Get_Origin()->Text(), "1 2 3");

  std::shared_ptr<IXMLSwept_surface_type> swept = surfaces->Get_Item(1)->Get_Swept_surface();
  EXPECT_EQ(swept->Get_Curve()->Get_Sid(), "profile");
  EXPECT_EQ(swept->Get_Curve()->Get_Circle()->Get_Radius(), 0.5);
  EXPECT_EQ(swept->Get_Origin(), "0 0 0");
  EXPECT_EQ(swept->Get_Axis(), "0 0 1");
  // The swept surface's origin is plain text, not a placement.
  std::shared_ptr<TXMLNode> origin = swept->ChildNodes()->FindNode("origin");
  ASSERT_NE(origin, nullptr);
  // Comparing the addresses of the class records proves the node is exactly a TXMLNode, which a
  // cast to the base could not tell from a derived class.
  EXPECT_EQ(&origin->NodeClass(), &TXMLNode::ClassInfo);
  EXPECT_ANY_THROW(XMLCast<IXMLOrigin_type>(origin));
  // An absent direction is made and reads empty.
  EXPECT_EQ(swept->Get_Direction(), "");

  EXPECT_EQ(surfaces->Get_Item(6)->Get_Cone()->Get_Angle(), 30.0);
  // The torus radius holds two numbers and so stays text, unlike the cone angle, which is
  // converted.
  EXPECT_EQ(surfaces->Get_Item(5)->Get_Torus()->Get_Radius(), "2 1");
}

TEST(DAESchemaBrep, NurbsDegreesAndFlagsConvert)
{
  std::shared_ptr<IXMLNurbs_type> nurbs = FixtureBrep()->Get_Curves()->Get_Curve()->Get_Item(5)->Get_Nurbs();
  EXPECT_EQ(nurbs->Get_Degree(), 3);
  EXPECT_TRUE(nurbs->Get_Closed());
  EXPECT_EQ(nurbs->Get_Source()->Count(), 3);
  nurbs->Set_Degree(4);
  nurbs->Set_Closed(false);
  // The search needs both attributes side by side in this order, so it also relies on their order
  // in the fixture.
  EXPECT_NE(nurbs->XML().find("degree=\"4\" closed=\"false\""), std::string::npos);
  EXPECT_EQ(nurbs->Get_Control_vertices()->Get_Input()->Count(), 4);
  EXPECT_EQ(nurbs->Get_Control_vertices()->Get_Extra()->Count(), 1);

  // Without a degree the getter raises and leaves the empty attribute.
  std::shared_ptr<IXMLNurbs_type> bare =
    LoadColladaBody("<library_geometries><geometry><brep><curves><curve><nurbs/></curve></curves></brep></geometry>"
                    "</library_geometries>")
      ->Get_Library_geometries()->Get_Item(0)->Get_Geometry()->Get_Item(0)->Get_Brep()->Get_Curves()->Get_Curve()
      ->Get_Item(0)->Get_Nurbs();
  EXPECT_THROW(bare->Get_Degree(), EVariantTypeCastError);
  // Compared before Get_Closed is called, so that the string shows only what the degree read left
  // behind.
  EXPECT_EQ(bare->XML(), "<nurbs degree=\"\"/>");
  EXPECT_THROW(bare->Get_Closed(), EVariantTypeCastError);

  std::shared_ptr<IXMLNurbs_surface_type> surface =
    FixtureBrep()->Get_Surfaces()->Get_Surface()->Get_Item(2)->Get_Nurbs_surface();
  // The u and v values differ in both degree (2 and 3) and closedness (false and true), so a
  // getter reading the other direction's attribute would fail.
  EXPECT_EQ(surface->Get_Degree_u(), 2);
  EXPECT_FALSE(surface->Get_Closed_u());
  EXPECT_EQ(surface->Get_Degree_v(), 3);
  EXPECT_TRUE(surface->Get_Closed_v());
  surface->Set_Closed_u(true);
  // Had the setter written to the v attribute, this would still read false.
  EXPECT_TRUE(surface->Get_Closed_u());
  EXPECT_TRUE(surface->Get_Closed_v());
}

TEST(DAESchemaBrep, ControlVerticesAreOneClassPerParent)
{
  std::shared_ptr<IXMLBrep_type> brep = FixtureBrep();
  std::shared_ptr<IXMLSpline_type> spline = FixtureGeometries()->Get_Item(1)->Get_Spline();
  EXPECT_FALSE(spline->Get_Closed());
  const std::pair<std::shared_ptr<TXMLNode>, const char*> cases[] = {
    {brep->Get_Curves()->Get_Curve()->Get_Item(5)->Get_Nurbs()->Get_Control_vertices(),
     "TXMLNurbs_type_control_vertices"},
    {brep->Get_Surfaces()->Get_Surface()->Get_Item(2)->Get_Nurbs_surface()->Get_Control_vertices(),
     "TXMLNurbs_surface_type_control_vertices"},
    {spline->Get_Control_vertices(), "TXMLSpline_type_control_vertices"},
  };
  for (const auto& [node, expected] : cases)
  {
    EXPECT_EQ(ClassOf(node), expected);
    // The same two lists: inputs, then extras.
    const TXMLBindingClassInfo* info = DAEBindingInfo(expected);
    // The size must hold before the two entries are indexed.
    ASSERT_EQ(info->Collections.size(), 2u);
    // ListClass is a C string, so the text has to be compared and not the pointer.
    EXPECT_STREQ(info->Collections[0].ListClass, "TXMLInput_local_typeList");
    EXPECT_STREQ(info->Collections[1].ListClass, "TXMLExtra_typeList");
  }
}

} // namespace
