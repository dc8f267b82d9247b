/*
 * Builds two COLLADA documents as strings, one holding the skinned model and one its run
 * animation, without touching the disk. Small helpers turn numbers, matrices and lists into text.
 * The section builders wrap that text in XML, and the two public functions at the end join the
 * sections in order. The parts find each other through ids and names spelled out in several
 * places, so an id changed in one builder must change wherever it is referenced. The joint list
 * supplies the order for the skin's indices and the names that tie the animation to the skeleton's
 * nodes.
 */
#include "ColladaText.h"

#include "Character.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace
{

// Shortest text that reads back as the same float; "-0" and rounding noise
// around zero are written as 0.
std::string Number(float value)
{
  // A value such as -3e-8, typical residue of sine and cosine, becomes plain 0 instead of an
  // exponent form. The test uses the magnitude, so negative zero is caught too and replaced by
  // positive zero.
  if (std::fabs(value) < 1e-6f)
    value = 0;
  char text[32];
  // to_chars ignores the locale, so the decimal separator is a point on every machine. It adds no
  // terminating null, which is why the result is built from the pointer range below.
  const auto result = std::to_chars(text, text + sizeof text, value);
  if (result.ec != std::errc())
    throw std::runtime_error("number does not fit");
  return std::string(text, result.ptr);
}

std::string Number(int value)
{
  return std::to_string(value);
}

// Appends a word to a list of words separated by single blanks.
void AppendWord(std::string& list, const std::string& word)
{
  if (!list.empty())
    list += ' ';
  list += word;
}

// COLLADA writes matrices row by row for column vectors: the transpose of
// the platform's row-vector matrix.
std::string MatrixText(const TMatrix3D& m)
{
  std::string text;
  // The column loop is the outer one, which performs the transpose. A translation by (2, 3, 4),
  // kept in the last row of a row-vector matrix, comes out as 1 0 0 2 0 1 0 3 0 0 1 4 0 0 0 1.
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row)
      AppendWord(text, Number(m(row, column)));
  return text;
}

std::string Indent(int depth)
{
  return std::string(static_cast<size_t>(depth) * 2, ' ');
}

// Both documents open with this text and the asset block below. The COLLADA element opened here is
// closed by the public functions.
const char* const Header = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n";

// A fixed date keeps the output the same on every run.
const char* const Asset = "  <asset>\n"
                          "    <contributor>\n"
                          "      <authoring_tool>make_demo_assets</authoring_tool>\n"
                          "    </contributor>\n"
                          "    <created>2026-01-01T00:00:00Z</created>\n"
                          "    <modified>2026-01-01T00:00:00Z</modified>\n"
                          "    <unit name=\"meter\" meter=\"1\"/>\n"
                          "    <up_axis>Y_UP</up_axis>\n"
                          "  </asset>\n";

// A <source> of floats, one element of `stride` numbers per line.
std::string FloatSource(int depth, const std::string& id, const std::vector<float>& values, int stride,
                        const std::vector<std::pair<std::string, std::string>>& params)
{
  // The number of values must be a multiple of a nonzero stride, because the accessor count below
  // is an integer division: 208 floats with stride 16 give 13 elements.
  const std::string in = Indent(depth);
  std::string text = in + "<source id=\"" + id + "\">\n" + in + "  <float_array id=\"" + id + "-array\" count=\"" +
                     Number(static_cast<int>(values.size())) + "\">";
  for (size_t i = 0; i < values.size(); ++i)
  {
    // True for the first value as well, so the numbers begin on their own line below the opening
    // tag.
    if (i % static_cast<size_t>(stride) == 0)
      text += "\n" + in + "    ";
    else
      text += " ";
    text += Number(values[i]);
  }
  text += "\n" + in + "  </float_array>\n" + in + "  <technique_common>\n" + in + "    <accessor source=\"#" + id +
          "-array\" count=\"" + Number(static_cast<int>(values.size()) / stride) + "\" stride=\"" + Number(stride) +
          "\">\n";
  // The params describe how one element is read: three floats named X, Y and Z for stride 3, but a
  // single float4x4 that covers all 16 numbers for a matrix.
  for (const auto& [name, type] : params)
    text += in + "      <param name=\"" + name + "\" type=\"" + type + "\"/>\n";
  return text + in + "    </accessor>\n" + in + "  </technique_common>\n" + in + "</source>\n";
}

// A <source> of names, all on one line with single blanks.
std::string NameSource(int depth, const std::string& id, const std::vector<std::string>& names,
                       const std::string& param)
{
  const std::string in = Indent(depth);
  // Blanks separate the entries, so a name containing a blank would be read as two and no longer
  // agree with the count. Names go into the XML unescaped.
  std::string list;
  for (const std::string& name : names)
    AppendWord(list, name);
  const std::string count = Number(static_cast<int>(names.size()));
  return in + "<source id=\"" + id + "\">\n" + in + "  <Name_array id=\"" + id + "-array\" count=\"" + count +
         "\">" + list + "</Name_array>\n" + in + "  <technique_common>\n" + in + "    <accessor source=\"#" + id +
         "-array\" count=\"" + count + "\" stride=\"1\">\n" + in + "      <param name=\"" + param +
         "\" type=\"name\"/>\n" + in + "    </accessor>\n" + in + "  </technique_common>\n" + in + "</source>\n";
}

std::vector<float> Flatten(const std::vector<TPoint3D>& points)
{
  std::vector<float> values;
  for (const TPoint3D& p : points)
    values.insert(values.end(), {p.X, p.Y, p.Z});
  return values;
}

// Uses the same transposed order as MatrixText, so that bind poses and animation keys agree with
// the matrices in the joint nodes. Change the two together.
std::vector<float> Flatten(const TMatrix3D& m)
{
  std::vector<float> values;
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row)
      values.push_back(m(row, column));
  return values;
}

std::string Effects()
{
  return "  <library_effects>\n"
         "    <effect id=\"candy-effect\" name=\"candy\">\n"
         "      <profile_COMMON>\n"
         "        <technique sid=\"common\">\n"
         "          <lambert>\n"
         "            <diffuse>\n"
         "              <color sid=\"diffuse\">0.8 0.8 0.8 1</color>\n"
         "            </diffuse>\n"
         "          </lambert>\n"
         "        </technique>\n"
         "      </profile_COMMON>\n"
         "    </effect>\n"
         "  </library_effects>\n"
         "  <library_materials>\n"
         "    <material id=\"candy-material\" name=\"candy\">\n"
         "      <instance_effect url=\"#candy-effect\"/>\n"
         "    </material>\n"
         "  </library_materials>\n";
}

// Normals are listed beside the positions under the vertices element, so they share the position
// index and need one entry per position. Texture coordinates have their own index, which lets one
// position carry different coordinates in different triangles.
std::string Geometry(const TCharacterMesh& mesh)
{
  std::vector<float> texCoords;
  for (const TTexCoord& t : mesh.TexCoords)
    texCoords.insert(texCoords.end(), {t.S, t.T});
  std::string text = "  <library_geometries>\n"
                     "    <geometry id=\"body\" name=\"body\">\n"
                     "      <mesh>\n";
  text += FloatSource(4, "body-positions", Flatten(mesh.Positions), 3, {{"X", "float"}, {"Y", "float"}, {"Z", "float"}});
  text += FloatSource(4, "body-normals", Flatten(mesh.Normals), 3, {{"X", "float"}, {"Y", "float"}, {"Z", "float"}});
  text += FloatSource(4, "body-texcoords", texCoords, 2, {{"S", "float"}, {"T", "float"}});
  text += "        <vertices id=\"body-vertices\">\n"
          "          <input semantic=\"POSITION\" source=\"#body-positions\"/>\n"
          "          <input semantic=\"NORMAL\" source=\"#body-normals\"/>\n"
          "        </vertices>\n"
          "        <triangles material=\"candy\" count=\"" +
          Number(static_cast<int>(mesh.Triangles.size())) +
          "\">\n"
          "          <input semantic=\"VERTEX\" source=\"#body-vertices\" offset=\"0\"/>\n"
          "          <input semantic=\"TEXCOORD\" source=\"#body-texcoords\" offset=\"1\" set=\"0\"/>\n"
          "          <p>";
  for (const TCharacterTriangle& t : mesh.Triangles)
  {
    text += "\n            ";
    for (int corner = 0; corner < 3; ++corner)
    {
      if (corner)
        text += ' ';
      // Each corner writes its position index, then its texture-coordinate index, matching offsets
      // 0 and 1 above. Positions {4, 5, 6} with coordinates {0, 1, 2} give "4 0 5 1 6 2".
      text += Number(t.Positions[static_cast<size_t>(corner)]) + " " + Number(t.TexCoords[static_cast<size_t>(corner)]);
    }
  }
  return text + "\n          </p>\n"
                "        </triangles>\n"
                "      </mesh>\n"
                "    </geometry>\n"
                "  </library_geometries>\n";
}

// Names and inverse bind matrices are collected in one pass over the joint list, so a joint index
// stored in an influence selects the right entry in both sources.
std::string Controller(const TCharacterMesh& mesh)
{
  const auto& joints = CharacterJoints();
  std::vector<std::string> names;
  std::vector<float> inverseBindMatrices;
  for (const TCharacterJoint& joint : joints)
  {
    names.push_back(joint.Name);
    // The bind pose has no rotation, so a translation is the joint's whole world matrix. Its
    // inverse moves a vertex into the joint's space: a joint at (0, 3, 0) yields a shift of -3
    // along Y.
    const std::vector<float> m = Flatten(TMatrix3D::CreateTranslation(joint.BindOrigin).Inverse());
    inverseBindMatrices.insert(inverseBindMatrices.end(), m.begin(), m.end());
  }
  std::vector<float> weights;
  std::string vcount, v;
  for (const TVertexInfluences& influences : mesh.Influences)
  {
    AppendWord(vcount, Number(static_cast<int>(influences.Joints.size())));
    v += "\n            ";
    for (size_t i = 0; i < influences.Joints.size(); ++i)
    {
      if (i)
        v += ' ';
      // The weight's index is the list size before the push below, so this line has to come first.
      // If the first vertex has joints 0 and 1 and the second only joint 0, the pairs are "0 0 1
      // 1" and "0 2", and vcount is "2 1". Equal weights are not merged.
      v += Number(influences.Joints[i]) + " " + Number(static_cast<int>(weights.size()));
      weights.push_back(influences.Weights[i]);
    }
  }
  // The bind shape matrix is the identity because the mesh positions are written in the same space
  // as the joints' bind origins.
  std::string text = "  <library_controllers>\n"
                     "    <controller id=\"body-skin\" name=\"body-skin\">\n"
                     "      <skin source=\"#body\">\n"
                     "        <bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>\n";
  text += NameSource(4, "body-skin-joints", names, "JOINT");
  text += FloatSource(4, "body-skin-bind-poses", inverseBindMatrices, 16, {{"TRANSFORM", "float4x4"}});
  text += FloatSource(4, "body-skin-weights", weights, 1, {{"WEIGHT", "float"}});
  return text + "        <joints>\n"
                "          <input semantic=\"JOINT\" source=\"#body-skin-joints\"/>\n"
                "          <input semantic=\"INV_BIND_MATRIX\" source=\"#body-skin-bind-poses\"/>\n"
                "        </joints>\n"
                "        <vertex_weights count=\"" +
         Number(static_cast<int>(mesh.Influences.size())) +
         "\">\n"
         "          <input semantic=\"JOINT\" source=\"#body-skin-joints\" offset=\"0\"/>\n"
         "          <input semantic=\"WEIGHT\" source=\"#body-skin-weights\" offset=\"1\"/>\n"
         "          <vcount>" +
         vcount + "</vcount>\n          <v>" + v +
         "\n          </v>\n"
         "        </vertex_weights>\n"
         "      </skin>\n"
         "    </controller>\n"
         "  </library_controllers>\n";
}

// Writes a joint and, by recursion, everything below it, so nesting in the XML expresses the
// hierarchy and each matrix is relative to the enclosing node. The Parent links must not form a
// cycle, or the recursion would not end.
std::string JointNode(int joint, int depth)
{
  const auto& joints = CharacterJoints();
  const std::string& name = joints[static_cast<size_t>(joint)].Name;
  const std::string in = Indent(depth);
  std::string text = in + "<node id=\"" + name + "\" name=\"" + name + "\" sid=\"" + name + "\" type=\"JOINT\">\n" +
                     in + "  <matrix sid=\"transform\">" + MatrixText(JointRestTransform(joint)) + "</matrix>\n";
  // Scans the whole list for children at each level, which keeps siblings in joint order. The
  // root's parent of -1 matches no index.
  for (size_t child = 0; child < joints.size(); ++child)
    if (joints[child].Parent == joint)
      text += JointNode(static_cast<int>(child), depth + 1);
  return text + in + "</node>\n";
}

std::string VisualScene()
{
  // Joint 0 must be the root and be named Hips, since the skeleton reference below spells that id
  // out. The symbol candy has to equal the material name on the triangles in Geometry.
  return "  <library_visual_scenes>\n"
         "    <visual_scene id=\"Scene\" name=\"Scene\">\n" +
         JointNode(0, 3) +
         "      <node id=\"Character\" name=\"Character\" type=\"NODE\">\n"
         "        <instance_controller url=\"#body-skin\">\n"
         "          <skeleton>#Hips</skeleton>\n"
         "          <bind_material>\n"
         "            <technique_common>\n"
         "              <instance_material symbol=\"candy\" target=\"#candy-material\"/>\n"
         "            </technique_common>\n"
         "          </bind_material>\n"
         "        </instance_controller>\n"
         "      </node>\n"
         "    </visual_scene>\n"
         "  </library_visual_scenes>\n"
         "  <scene>\n"
         "    <instance_visual_scene url=\"#Scene\"/>\n"
         "  </scene>\n";
}

std::string JointAnimation(int joint)
{
  const std::string& name = CharacterJoints()[static_cast<size_t>(joint)].Name;
  const std::string id = name + "-run";
  std::vector<float> times, matrices;
  std::vector<std::string> interpolations;
  for (int key = 0; key < RunKeyCount; ++key)
  {
    // The cast comes before the division, which would otherwise be done on integers. With 25 keys,
    // key 12 falls at 0.5 s and key 24 at exactly 1 s.
    times.push_back(static_cast<float>(key) / (RunKeyCount - 1));
    // These are complete local matrices, not offsets from the rest pose, so a key replaces the
    // node's matrix.
    const std::vector<float> m = Flatten(JointRunTransform(joint, key));
    matrices.insert(matrices.end(), m.begin(), m.end());
    interpolations.push_back("LINEAR");
  }
  std::string text = "    <animation id=\"" + id + "\" name=\"" + name + "\">\n";
  text += FloatSource(3, id + "-input", times, 1, {{"TIME", "float"}});
  text += FloatSource(3, id + "-output", matrices, 16, {{"TRANSFORM", "float4x4"}});
  text += NameSource(3, id + "-interpolation", interpolations, "INTERPOLATION");
  // The channel target joins the joint's node id with the sid "transform" that JointNode gives its
  // matrix. That node is in the other document, so the animation binds to the model by these names
  // alone.
  return text + "      <sampler id=\"" + id + "-sampler\">\n        <input semantic=\"INPUT\" source=\"#" + id +
         "-input\"/>\n        <input semantic=\"OUTPUT\" source=\"#" + id +
         "-output\"/>\n        <input semantic=\"INTERPOLATION\" source=\"#" + id +
         "-interpolation\"/>\n      </sampler>\n      <channel source=\"#" + id + "-sampler\" target=\"" + name +
         "/transform\"/>\n    </animation>\n";
}

}  // namespace

std::string CharacterDocument()
{
  const TCharacterMesh mesh = BuildCharacterMesh();
  // Asset is wrapped in a std::string because two character pointers cannot be added; from there
  // on, each + appends to a string.
  return Header + std::string(Asset) + Effects() + Geometry(mesh) + Controller(mesh) + VisualScene() + "</COLLADA>\n";
}

std::string RunCycleDocument()
{
  std::string text = Header + std::string(Asset) + "  <library_animations>\n";
  // Joints left out of this list get no animation element and so no keys.
  for (const int joint : RunAnimatedJoints())
    text += JointAnimation(joint);
  return text + "  </library_animations>\n</COLLADA>\n";
}
