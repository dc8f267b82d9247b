// COLLADA documents the import benchmark writes on its first run: a skinned
// and animated tube, a plain mesh, and a flat scene of many nodes. Deterministic: the same
// text on every machine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench
{

inline void AppendNumber(std::string& out, double value)
{
  // Six significant digits with sign, exponent and the closing space stay well under 32
  // characters, so snprintf's result is the true length and nothing is cut. The space separates
  // the values: 1.0 / 3 becomes "0.333333 ".
  char buffer[32];
  out.append(buffer, static_cast<size_t>(std::snprintf(buffer, sizeof buffer, "%.6g ", value)));
}

inline std::string FloatSource(const std::string& id, const std::string& values, int count, int stride,
                               const char* params)
{
  // count is the number of single floats and must match what the caller put into values, as
  // nothing checks it here. The accessor counts whole elements, so count has to be a multiple of
  // stride: 196608 floats with stride 3 make 65536 positions.
  return "<source id=\"" + id + "\"><float_array id=\"" + id + "-a\" count=\"" + std::to_string(count) + "\">" +
         values + "</float_array><technique_common><accessor source=\"#" + id + "-a\" count=\"" +
         std::to_string(count / stride) + "\" stride=\"" + std::to_string(stride) + "\">" + params +
         "</accessor></technique_common></source>";
}

// A tube of 256 rings of 256 positions (about 130,000 triangles with normals
// and texture coordinates), skinned to a chain of 64 joints with six
// influences per vertex, and 64 animations of 49 matrix keys, one per joint.
inline std::string SkinnedTubeText()
{
  constexpr int kSide = 256;
  constexpr int kJoints = 64;
  constexpr int kInfluences = 6;
  constexpr int kKeys = 49;
  const double pi = std::acos(-1.0);
  std::string positions, normals, uvs, indices, weights, vcount, v, joints, ibms;
  for (int ring = 0; ring < kSide; ++ring)
    for (int i = 0; i < kSide; ++i)
    {
      // Divided by kSide, not kSide - 1, so the last point of a ring stops one step short of the
      // first instead of repeating it.
      const double a = 2 * pi * i / kSide;
      // Heights run from 0 to 63, the same span as the 64 joints, which stand one unit apart.
      const double y = 63.0 * ring / (kSide - 1);
      AppendNumber(positions, std::cos(a));
      AppendNumber(positions, y);
      AppendNumber(positions, std::sin(a));
      AppendNumber(normals, std::cos(a));
      AppendNumber(normals, 0);
      AppendNumber(normals, std::sin(a));
      AppendNumber(uvs, static_cast<double>(i) / kSide);
      AppendNumber(uvs, static_cast<double>(ring) / (kSide - 1));
      // Six joints around the ring's height, weights falling off with distance.
      const int first = std::min(std::max(static_cast<int>(y) - 2, 0), kJoints - kInfluences);
      // The first joint is held between 0 and 58, so that six joints exist from there on: at
      // height 63 the start would be 61, is cut to 58, and joints 58 to 63 are used. The literal 6
      // must agree with kInfluences, because a reader uses it to split the list of pairs.
      vcount += "6 ";
      const int vertex = ring * kSide + i;
      // Writes pairs of joint index and weight index. The weights are appended below in the same
      // vertex and influence order, so influence 3 of vertex 2 finds its weight at 2 * 6 + 3 = 15.
      for (int k = 0; k < kInfluences; ++k)
        v += std::to_string(first + k) + " " + std::to_string(vertex * kInfluences + k) + " ";
      double sum = 0;
      double w[kInfluences];
      // Stores each raw weight and adds it to the sum in one step. The 1 in the divisor avoids a
      // division by zero when a joint lies exactly at the vertex's height.
      for (int k = 0; k < kInfluences; ++k)
        sum += w[k] = 1.0 / (1.0 + std::abs(y - (first + k)));
      // Dividing by the sum makes the six weights add up to 1, apart from rounding in the text. At
      // height 0 the raw weights are 1, 1/2 and so on to 1/6, their sum is 2.45, and the first is
      // written as 0.408163.
      for (int k = 0; k < kInfluences; ++k)
        AppendNumber(weights, w[k] / sum);
    }
  // The last ring has none above it, so 255 bands of 256 quads give 130560 triangles, the count
  // written into the document.
  for (int ring = 0; ring + 1 < kSide; ++ring)
    for (int i = 0; i < kSide; ++i)
    {
      const int a = ring * kSide + i;
      // The remainder closes the ring: point 255 is joined to point 0 of the same ring.
      const int b = ring * kSide + (i + 1) % kSide;
      const int c = a + kSide;
      const int d = b + kSide;
      // Two triangles share the edge from b to c. Both run counter-clockwise seen from outside the
      // tube, which agrees with the outward normals.
      for (int corner : {a, c, b, b, c, d})
      {
        const std::string n = std::to_string(corner) + " ";
        // Position, normal and texture coordinate are stored per vertex in the same order, so one
        // index serves all three. It still has to be written three times, since the inputs have
        // offsets 0, 1 and 2.
        indices += n + n + n;
      }
    }
  for (int j = 0; j < kJoints; ++j)
  {
    joints += "j" + std::to_string(j) + " ";
    // Joint j is bound at height j, so its inverse bind matrix moves down by j. Matrices are
    // written row by row, which puts the shift at the end of the second row: "0 1 0 -5" for joint
    // 5.
    ibms += "1 0 0 0 0 1 0 " + std::to_string(-j) + " 0 0 1 0 0 0 0 1 ";
  }
  const char* xyz = "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>";
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA "
                    "xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\"><library_geometries>"
                    "<geometry id=\"tube\"><mesh>";
  out += FloatSource("tube-pos", positions, kSide * kSide * 3, 3, xyz);
  out += FloatSource("tube-nrm", normals, kSide * kSide * 3, 3, xyz);
  out += FloatSource("tube-uv", uvs, kSide * kSide * 2, 2, "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/>");
  out += "<vertices id=\"tube-vtx\"><input semantic=\"POSITION\" source=\"#tube-pos\"/></vertices><triangles count=\"" +
         std::to_string((kSide - 1) * kSide * 2) +
         "\"><input semantic=\"VERTEX\" source=\"#tube-vtx\" offset=\"0\"/><input semantic=\"NORMAL\" "
         "source=\"#tube-nrm\" offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#tube-uv\" offset=\"2\" set=\"0\"/><p>" +
         indices + "</p></triangles></mesh></geometry></library_geometries>";
  // The bind shape is the identity, so the tube's positions are used as they are. The count of 64
  // is written out in the text and has to follow kJoints when that changes.
  out += "<library_controllers><controller id=\"rig\"><skin source=\"#tube\"><bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 "
         "0 0 0 0 1</bind_shape_matrix><source id=\"rig-joints\"><Name_array id=\"rig-joints-a\" count=\"64\">" +
         joints + "</Name_array><technique_common><accessor source=\"#rig-joints-a\" count=\"64\"><param "
                  "name=\"JOINT\" type=\"name\"/></accessor></technique_common></source>";
  out += FloatSource("rig-ibm", ibms, kJoints * 16, 16, "<param name=\"TRANSFORM\" type=\"float4x4\"/>");
  out += FloatSource("rig-w", weights, kSide * kSide * kInfluences, 1, "<param name=\"WEIGHT\" type=\"float\"/>");
  out += "<joints><input semantic=\"JOINT\" source=\"#rig-joints\"/><input semantic=\"INV_BIND_MATRIX\" "
         "source=\"#rig-ibm\"/></joints><vertex_weights count=\"" +
         std::to_string(kSide * kSide) +
         "\"><input semantic=\"JOINT\" source=\"#rig-joints\" offset=\"0\"/><input semantic=\"WEIGHT\" "
         "source=\"#rig-w\" offset=\"1\"/><vcount>" +
         vcount + "</vcount><v>" + v + "</v></vertex_weights></skin></controller></library_controllers>";
  out += "<library_animations>";
  for (int j = 0; j < kJoints; ++j)
  {
    const std::string id = "a" + std::to_string(j);
    std::string times, matrices;
    for (int k = 0; k < kKeys; ++k)
    {
      // Keys are 1/24 second apart, so the 49 keys run from 0 to 2 seconds.
      AppendNumber(times, k / 24.0);
      // One full sine wave over 48 steps: the angle peaks at 0.2 radians at key 12 and is back at
      // practically 0 at key 48, so the motion can repeat without a jump.
      const double angle = 0.2 * std::sin(2 * pi * k / (kKeys - 1));
      const double c = std::cos(angle), s = std::sin(angle);
      // A rotation around Z, row by row. The key replaces the node's whole matrix, so it must
      // repeat the joint's step of 1 along Y from its parent; without it the chain would collapse.
      // Joint 0 has no step.
      for (double m : {c, -s, 0.0, 0.0, s, c, 0.0, j ? 1.0 : 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0})
        AppendNumber(matrices, m);
    }
    // The channel's target is a node's id followed by the sid of its matrix, such as "n5/matrix";
    // the node loop below must keep both names.
    out += "<animation id=\"" + id + "\">" + FloatSource(id + "-in", times, kKeys, 1, "<param name=\"TIME\" type=\"float\"/>") +
           FloatSource(id + "-out", matrices, kKeys * 16, 16, "<param name=\"TRANSFORM\" type=\"float4x4\"/>") +
           "<sampler id=\"" + id + "-s\"><input semantic=\"INPUT\" source=\"#" + id +
           "-in\"/><input semantic=\"OUTPUT\" source=\"#" + id + "-out\"/></sampler><channel source=\"#" + id +
           "-s\" target=\"n" + std::to_string(j) + "/matrix\"/></animation>";
  }
  out += "</library_animations><library_visual_scenes><visual_scene id=\"scene\">";
  // Each node is left open, so the next joint becomes its child and the steps of 1 add up: joint 5
  // rests at height 5, matching its inverse bind matrix. The sid repeats the name in the
  // controller's joint list, by which the skin finds its joints.
  for (int j = 0; j < kJoints; ++j)
    out += "<node id=\"n" + std::to_string(j) + "\" sid=\"j" + std::to_string(j) + "\" type=\"JOINT\"><matrix sid=\"matrix\">1 0 0 0 0 1 0 " +
           (j ? "1" : "0") + " 0 0 1 0 0 0 0 1</matrix>";
  // Closes the whole chain at once, one tag for each joint.
  for (int j = 0; j < kJoints; ++j)
    out += "</node>";
  out += "<node id=\"skin\"><instance_controller url=\"#rig\"><skeleton>#n0</skeleton></instance_controller></node>"
         "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#scene\"/></scene></COLLADA>";
  return out;
}

// A plain mesh: a wavy grid of 75 x 75 quads (11,250 triangles) with
// normals and texture coordinates in one <polylist>, no scene.
inline std::string PlainMeshText()
{
  constexpr int kQuads = 75;
  // 75 quads in a row need 76 points, which makes 5776 vertices in all.
  constexpr int kSide = kQuads + 1;
  std::string positions, normals, uvs, vcount, indices;
  for (int row = 0; row < kSide; ++row)
    for (int column = 0; column < kSide; ++column)
    {
      const double x = column / 8.0;
      const double z = row / 8.0;
      const double y = 0.25 * std::sin(x) * std::cos(z);
      AppendNumber(positions, x);
      AppendNumber(positions, y);
      AppendNumber(positions, z);
      // The surface's normal: (-dy/dx, 1, -dy/dz), normalised.
      const double nx = -0.25 * std::cos(x) * std::cos(z);
      // The slope along Z is itself negative, -0.25 * sin(x) * sin(z), so the minus of the
      // normal's formula cancels out.
      const double nz = 0.25 * std::sin(x) * std::sin(z);
      // The 1 under the root keeps the length at 1 or more, so the divisions below cannot meet
      // zero.
      const double length = std::sqrt(nx * nx + 1 + nz * nz);
      AppendNumber(normals, nx / length);
      AppendNumber(normals, 1 / length);
      AppendNumber(normals, nz / length);
      // Dividing by the number of quads gives exactly 0 at the first column and 1 at the last.
      AppendNumber(uvs, static_cast<double>(column) / kQuads);
      AppendNumber(uvs, static_cast<double>(row) / kQuads);
    }
  for (int row = 0; row < kQuads; ++row)
    for (int column = 0; column < kQuads; ++column)
    {
      vcount += "4 ";
      const int a = row * kSide + column;
      // Goes around the quad, not across it: the first one is 0, 76, 77, 1, counter-clockwise seen
      // from above like the upward normals. The loops stop at quad 74, so the largest index is
      // 5698 + 77 = 5775, the last vertex.
      for (int corner : {a, a + kSide, a + kSide + 1, a + 1})
      {
        const std::string n = std::to_string(corner) + " ";
        indices += n + n + n;
      }
    }
  const char* xyz = "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>";
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA "
                    "xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\"><library_geometries>"
                    "<geometry id=\"grid\"><mesh>";
  out += FloatSource("grid-pos", positions, kSide * kSide * 3, 3, xyz);
  out += FloatSource("grid-nrm", normals, kSide * kSide * 3, 3, xyz);
  out += FloatSource("grid-uv", uvs, kSide * kSide * 2, 2, "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/>");
  out += "<vertices id=\"grid-vtx\"><input semantic=\"POSITION\" source=\"#grid-pos\"/></vertices><polylist count=\"" +
         std::to_string(kQuads * kQuads) +
         "\"><input semantic=\"VERTEX\" source=\"#grid-vtx\" offset=\"0\"/><input semantic=\"NORMAL\" "
         "source=\"#grid-nrm\" offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#grid-uv\" offset=\"2\" set=\"0\"/>"
         "<vcount>" + vcount + "</vcount><p>" + indices + "</p></polylist></mesh></geometry></library_geometries>"
         "<library_visual_scenes><visual_scene id=\"scene\"><node id=\"grid-node\"><instance_geometry url=\"#grid\"/>"
         "</node></visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#scene\"/></scene></COLLADA>";
  return out;
}

// 20,000 nodes in one scene, each placing the same small geometry.
inline std::string FlatSceneText()
{
  // The shared geometry is one triangle with positions only: 9 floats with stride 3 give the three
  // corners.
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
      "version=\"1.4.1\"><library_geometries><geometry id=\"g\"><mesh>" +
      FloatSource("p", "0 0 0 1 0 0 0 1 0 ", 9, 3,
                  "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>") +
      "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#p\"/></vertices><triangles count=\"1\"><input "
      "semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry>"
      "</library_geometries><library_visual_scenes><visual_scene id=\"scene\">";
  // The nodes fill a grid 200 wide and 100 deep, one unit apart: node 4321 stands at X = 121, Z =
  // 21.
  for (int i = 0; i < 20000; ++i)
    out += "<node id=\"n" + std::to_string(i) + "\"><translate>" + std::to_string(i % 200) + " 0 " +
           std::to_string(i / 200) + "</translate><instance_geometry url=\"#g\"/></node>";
  return out + "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#scene\"/></scene></COLLADA>";
}

// The file at path, written from text unless it exists.
inline std::string GeneratedDocument(const std::filesystem::path& path, std::string (*text)())
{
  // An existing file is kept whatever its content, so a change to a generator shows only after the
  // old file is deleted. The generator is called only when the file is absent.
  if (!std::filesystem::exists(path))
  {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps line ends the same on every platform. The temporary stream is closed at
    // the end of this statement, before the path is handed to the caller.
    std::ofstream(path, std::ios::binary) << text();
  }
  return path.string();
}

}  // namespace bench
