// The demo's committed assets: made by tools/make_demo_assets, byte for
// byte; well-formed COLLADA that the engine imports as one skinned, running
// character; JPEG textures of the expected size, kind and colours.
#include "tests/formats/dae/DAEReferenceSkin.h"
#include "tests/formats/dae/DAETestSupport.h"
#include "tests/support/RunCommand.h"

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "platform/fmx/BitmapCodecs.h"
#include "platform/fmx/VertexData.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>

namespace
{

namespace fs = std::filesystem;

const fs::path kAssets = KARVONA_DEMO_ASSETS_DIR;
const char* const kAssetNames[] = {"c.dae", "c-run.dae", "wood.jpg", "candycane.jpg"};
constexpr int kJointCount = 13;

// Binary mode keeps the bytes exactly as stored, which the byte-for-byte comparison and the JPEG
// parsing need. A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const fs::path& path)
{
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

fs::path MakeTempFolder()
{
  std::string pattern = (fs::temp_directory_path() / "karvona-demo-assets-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the pattern has to be
  // a writable buffer, and afterwards it holds the real path.
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The numbers between the opening tag that holds `marker` and the next "<".
template <class T>
std::vector<T> NumbersAfter(const std::string& text, const std::string& marker)
{
  std::vector<T> numbers;
  size_t at = text.find(marker);
  // A missing marker gives an empty list, so callers have to check the size. Only the first
  // occurrence in the text is read.
  if (at == std::string::npos)
    return numbers;
  // The search for ">" starts at the marker itself, so the marker may be an attribute inside a tag
  // or a whole tag such as "<p>", which brings its own ">".
  at = text.find('>', at) + 1;
  const size_t end = text.find('<', at);
  const char* p = text.data() + at;
  const char* const last = text.data() + end;
  while (p < last)
  {
    // std::from_chars does not skip leading white space, so separators are stepped over here. Only
    // spaces and newlines count as such; a tab would end in the exception below.
    if (*p == ' ' || *p == '\n')
    {
      ++p;
      continue;
    }
    T value{};
    const auto result = std::from_chars(p, last, value);
    if (result.ec != std::errc())
      throw std::runtime_error("not a number at " + std::string(p, 10));
    numbers.push_back(value);
    p = result.ptr;
  }
  return numbers;
}

// The character's positions and triangles, as c.dae writes them.
struct TWrittenMesh
{
  std::vector<TPoint3D> Positions;
  std::vector<std::array<int, 3>> Triangles;
};

TWrittenMesh WrittenMesh()
{
  const std::string text = ReadFile(kAssets / "c.dae");
  TWrittenMesh mesh;
  const auto numbers = NumbersAfter<float>(text, "id=\"body-positions-array\"");
  // Takes whole triples only; one or two numbers left over at the end are dropped.
  for (size_t i = 0; i + 2 < numbers.size(); i += 3)
    mesh.Positions.push_back({numbers[i], numbers[i + 1], numbers[i + 2]});
  // Each corner is a position index, then a texture-coordinate index.
  const auto p = NumbersAfter<int>(text, "<p>");
  // Three corners of two indices make six numbers per triangle: "7 0 8 1 9 2" becomes the triangle
  // 7, 8, 9, with the texture indices 0, 1, 2 skipped.
  for (size_t i = 0; i + 5 < p.size(); i += 6)
    mesh.Triangles.push_back({p[i], p[i + 2], p[i + 4]});
  return mesh;
}

std::unique_ptr<TDAEModel> LoadCharacter()
{
  const fs::path path = kAssets / "c.dae";
  return LoadDocument(ReadFile(path), AllOptions(path.string()));
}

// The reference points at the animation the model hands back, so keep the model alive while using
// it. The stream is named by its full path, while the animation's Id is expected to be the bare
// file name.
TAnimationDef& AddRunCycle(TDAEModel& model)
{
  const std::string text = ReadFile(kAssets / "c-run.dae");
  TBytesStream stream(TBytes(text.begin(), text.end()));
  return *model.AddAnimationFromStream(stream, (kAssets / "c-run.dae").string());
}

const TDAEController& OnlyController(const TDAEModel& model)
{
  const auto* controllers = model.Controllers();
  // Throws where a test would assert, because gtest's fatal assertions only work in functions that
  // return void. The cast below throws too if the controller is of another type.
  if (!controllers || controllers->size() != 1)
    throw std::runtime_error("not one controller");
  return dynamic_cast<const TDAEController&>(*(*controllers)[0]);
}

// Sets every joint the animation moves to its pose at `seconds`.
void Pose(const TAnimationDef& animation, float seconds)
{
  for (const auto& stage : animation.Stages())
  {
    auto* joint = dynamic_cast<TJointDef*>(stage->Reference());
    const auto& interpolator = dynamic_cast<const TTransformationInterpolatorDef&>(*stage->Interpolators().at(0));
    float key = 0;
    TInterpolationType interpolation{};
    TMatrix3D value;
    // Keys run over a fraction of the duration, not over seconds, hence the division; with a
    // duration of 2, second 0.5 would be key 0.25. A failed assertion leaves only this function:
    // the calling test goes on with the joints posed so far.
    ASSERT_TRUE(interpolator.ComputeInterpolatedKey(seconds / interpolator.Duration(), key, interpolation, value));
    joint->SetTransform(value);
  }
}

// Counts the node itself and everything below it. A mesh without indices draws nothing and is not
// counted.
size_t CountMeshes(const TTransformDef& node)
{
  size_t meshes = 0;
  if (const auto* mesh = dynamic_cast<const TMeshDef*>(&node))
    if (mesh->IndexSource() && mesh->IndexSource()->Length() > 0)
      ++meshes;
  if (const auto* children = node.Children())
    for (const auto& child : *children)
      meshes += CountMeshes(*child);
  return meshes;
}

// The first frame header of a JPEG: its marker and what it declares.
struct TJpegFrame
{
  int Marker = 0, Precision = 0, Width = 0, Height = 0, Components = 0;
};

TJpegFrame FrameOf(const std::string& jpeg)
{
  // Reading past the end gives 0, so a truncated file yields zero fields instead of an
  // out-of-range access. Two-byte values in JPEG are big-endian, which is why word shifts the
  // first byte up.
  const auto byte = [&](size_t i) { return i < jpeg.size() ? static_cast<uint8_t>(jpeg[i]) : 0; };
  const auto word = [&](size_t i) { return byte(i) << 8 | byte(i + 1); };
  size_t at = 2;  // after SOI
  while (at + 4 <= jpeg.size() && byte(at) == 0xFF)
  {
    const int marker = byte(at + 1);
    // Frame headers use the markers C0 to CF except three: C4 defines Huffman tables, C8 is
    // reserved and CC sets arithmetic coding conditions.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame)
      return {marker, byte(at + 4), word(at + 7), word(at + 5), byte(at + 9)};
    // A segment's length counts its own two bytes but not the two marker bytes. A segment at
    // offset 2 with length 16 therefore puts the next marker at 2 + 2 + 16 = 20.
    at += 2 + static_cast<size_t>(word(at + 2));
  }
  return {};
}

struct TPixel
{
  int R, G, B;
};

std::vector<TPixel> DecodedPixels(const std::string& name)
{
  const std::string bytes = ReadFile(kAssets / name);
  const TBitmapStorePtr store = DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), name);
  std::vector<TPixel> pixels;
  // The store holds four bytes per pixel in the order blue, green, red, alpha, so red is read from
  // i + 2 and alpha is left out.
  for (int64_t i = 0; i < store->ByteSize(); i += 4)
    pixels.push_back({store->Pixels[i + 2], store->Pixels[i + 1], store->Pixels[i]});
  return pixels;
}

}  // namespace

TEST(DemoAssets, GeneratorWritesTheCommittedBytesOnEveryRun)
{
  // Two separate runs show that the output does not vary from one run to the next, besides
  // matching the committed files.
  const fs::path first = MakeTempFolder(), second = MakeTempFolder();
  for (const fs::path& folder : {first, second})
    ASSERT_EQ(std::system((std::string(KARVONA_DEMO_ASSETS_GENERATOR) + " " + folder.string()).c_str()), 0);
  for (const char* name : kAssetNames)
  {
    SCOPED_TRACE(name);
    const std::string committed = ReadFile(kAssets / name);
    // ReadFile returns an empty string for a missing file, so without this check a file absent on
    // both sides would compare as equal.
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(ReadFile(first / name) == committed);
    EXPECT_TRUE(ReadFile(second / name) == committed);
  }
  fs::remove_all(first);
  fs::remove_all(second);
}

TEST(DemoAssets, ColladaDocumentsAreWellFormed)
{
  if (RunCommand("command -v xmllint").ExitStatus != 0)
    GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
  for (const char* name : {"c.dae", "c-run.dae"})
  {
    // Standard error is folded into the output, so a warning fails the second expectation even
    // when xmllint exits with 0.
    const TCommandResult lint = RunCommand("xmllint --noout " + (kAssets / name).string() + " 2>&1");
    EXPECT_EQ(lint.ExitStatus, 0) << name << ": " << lint.Output;
    EXPECT_EQ(lint.Output, "");
  }
}

TEST(DemoAssets, CharacterMeshIsClosedAndFacesOutwards)
{
  const TWrittenMesh mesh = WrittenMesh();
  ASSERT_GT(mesh.Positions.size(), 0u);
  EXPECT_LE(mesh.Positions.size(), 5000u);
  // Every edge runs once each way: no holes, and neighbours agree on the
  // winding. The enclosed volume is then positive only if that winding is
  // counter-clockwise seen from outside.
  std::map<std::pair<int, int>, int> edges;
  double volume = 0;
  for (const auto& t : mesh.Triangles)
  {
    for (int i = 0; i < 3; ++i)
      ++edges[{t[static_cast<size_t>(i)], t[static_cast<size_t>((i + 1) % 3)]}];
    const TPoint3D& a = mesh.Positions.at(static_cast<size_t>(t[0]));
    const TPoint3D& b = mesh.Positions.at(static_cast<size_t>(t[1]));
    const TPoint3D& c = mesh.Positions.at(static_cast<size_t>(t[2]));
    // Adds the signed volume of the tetrahedron between the origin and the triangle. For corners
    // at 1 on the x, y and z axes that is 1/6. On a closed mesh the parts outside the body cancel
    // out, wherever the origin lies.
    volume += a.DotProduct(b.CrossProduct(c)) / 6.0;
  }
  size_t unpaired = 0;
  // Triangle 0, 1, 2 adds the edges 0-1, 1-2 and 2-0, so the neighbour across 0-1 has to add 1-0.
  // A count above 1 means two triangles run along the edge in the same direction.
  for (const auto& [edge, count] : edges)
    if (count != 1 || edges.count({edge.second, edge.first}) != 1)
      ++unpaired;
  EXPECT_EQ(unpaired, 0u);
  // This also catches an empty triangle list, which would have no unpaired edges but a volume of
  // 0.
  EXPECT_GT(volume, 0.5);
}

TEST(DemoAssets, CharacterImportsAsOneSkinnedMeshOnThirteenJoints)
{
  auto model = LoadCharacter();
  ASSERT_TRUE(model->Armatures() && model->Armatures()->size() == 1);
  const TArmatureDef& armature = *(*model->Armatures())[0];
  EXPECT_EQ(armature.Id(), "Armature1");
  ASSERT_NE(armature.Root(), nullptr);
  EXPECT_EQ(armature.Root()->Id(), "Hips");
  // JointsCount leaves out the joint it is called on, so the root is added by hand.
  EXPECT_EQ(1 + armature.Root()->JointsCount(), kJointCount);

  EXPECT_EQ(CountMeshes(*model), 1u);
  const TDAEController& controller = OnlyController(*model);
  ASSERT_EQ(armature.Controllers().size(), 1u);
  EXPECT_EQ(armature.Controllers()[0], &controller);
  const auto* mesh = dynamic_cast<const TMeshDef*>(controller.Target());
  ASSERT_NE(mesh, nullptr);
  const TMaterialDef* material = model->FindMaterialById("candy-material");
  ASSERT_NE(material, nullptr);
  ASSERT_NE(mesh->Material(), nullptr);
  EXPECT_EQ(mesh->Material()->Reference(), material);
  EXPECT_FLOAT_EQ(material->Diffuse.R, 0.8f);
  // The textures need coordinates and the lighting normals.
  ASSERT_NE(mesh->VertexSource(), nullptr);
  EXPECT_TRUE(mesh->VertexSource()->Format().Contains(TVertexFormat::Normal));
  EXPECT_TRUE(mesh->VertexSource()->Format().Contains(TVertexFormat::TexCoord0));

  const TSkinDef& skin = *controller.Skin();
  EXPECT_TRUE(skin.BindShapeMatrixIsIdentity());
  ASSERT_EQ(skin.LinkedJoints().size(), static_cast<size_t>(kJointCount));
  const size_t positions = WrittenMesh().Positions.size();
  // The skin stores its weights per joint, so they are gathered per position here. A position held
  // by two joints at 0.6 and 0.4 ends with a sum of 1 and two influences.
  std::vector<float> sums(positions, 0.0f);
  std::vector<int> influences(positions, 0);
  for (const auto& ref : skin.LinkedJoints())
  {
    SCOPED_TRACE(ref->Id());
    ASSERT_NE(ref->Joint(), nullptr);
    EXPECT_EQ(ref->Joint()->Armature(), &armature);
    ASSERT_TRUE(ref->IsInvBindMatrixAvailable());
    // At the bind pose a joint's global transformation undoes its inverse bind matrix, so the
    // product has to be the identity. This holds only while no animation has moved the joints.
    const TMatrix3D product = ref->InvBindMatrix() * ref->Joint()->EvaluateGlobalTransformation();
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(product(r, c), r == c ? 1 : 0, 1e-5);
    ASSERT_EQ(ref->Indices.size(), ref->Weights.size());
    for (size_t k = 0; k < ref->Indices.size(); ++k)
    {
      const size_t index = static_cast<size_t>(ref->Indices[k]);
      ASSERT_LT(index, positions);
      EXPECT_GT(ref->Weights[k], 0);
      sums[index] += ref->Weights[k];
      ++influences[index];
    }
  }
  for (size_t i = 0; i < positions; ++i)
  {
    ASSERT_NEAR(sums[i], 1, 1e-5) << "position " << i;
    ASSERT_TRUE(influences[i] >= 1 && influences[i] <= 4) << "position " << i;
  }
  EXPECT_TRUE(!model->Animations() || model->Animations()->empty());
}

TEST(DemoAssets, RunCycleIsTheOnlyAnimationAndMovesJoints)
{
  auto model = LoadCharacter();
  AddRunCycle(*model);
  ASSERT_TRUE(model->Animations() && model->Animations()->size() == 1);
  const TAnimationDef& animation = *(*model->Animations())[0];
  EXPECT_EQ(animation.Id(), "c-run.dae");
  EXPECT_EQ(model->CurrentAnimation(), &animation);
  ASSERT_FALSE(animation.Stages().empty());
  for (const auto& stage : animation.Stages())
  {
    SCOPED_TRACE(stage->Id());
    const auto* joint = dynamic_cast<const TJointDef*>(stage->Reference());
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(joint->Armature(), (*model->Armatures())[0].get());
    ASSERT_EQ(stage->Interpolators().size(), 1u);
    const auto& interpolator = dynamic_cast<const TTransformationInterpolatorDef&>(*stage->Interpolators()[0]);
    EXPECT_FLOAT_EQ(interpolator.Duration(), 1);
    ASSERT_EQ(interpolator.KeyCount(), 25);
    // The cycle closes: the last key repeats the first.
    EXPECT_FLOAT_EQ(interpolator.Keys()[24]->Key, 1);
    // Compared exactly, not within a tolerance: any difference between the two keys would show as
    // a jump when the cycle repeats.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(interpolator.Keys()[24]->Value(r, c), interpolator.Keys()[0]->Value(r, c));
  }
}

TEST(DemoAssets, SweepImportsTheCharacterAndRefusesTheCycleAlone)
{
  // Sanitizer builds preload their run-time into the GL tests; the sweep's
  // interpreter is not built with it and would fail its own leak check.
  const TCommandResult sweep = RunCommand("env -u LD_PRELOAD " + std::string(KARVONA_SOURCE_DIR) +
                                          "/tools/check --build " + KARVONA_BUILD_DIR +
                                   " dae_import " + kAssets.string() + " 2>/dev/null");
  // The cycle's document cannot be imported by itself, since Hips is not found in it; it has to be
  // added to a model loaded from c.dae. That one expected failure is also why the exit status is
  // 1.
  EXPECT_EQ(sweep.Output, "FAIL c-run.dae  EDAEError: Mesh-ID Hips nicht gefunden. Datei ist beschädigt.\n"
                          "ok   c.dae  meshes=1 joints=13 animations=0 stages=0\n"
                          "files=2 ok=1 fail=1 crash=0 timeout=0\n");
  EXPECT_EQ(sweep.ExitStatus, 1);
}

TEST(DemoAssets, SkinnedFigureStandsAndRuns)
{
  auto model = LoadCharacter();
  const TAnimationDef& run = AddRunCycle(*model);
  const TSkinDef& skin = *OnlyController(*model).Skin();
  const std::vector<TPoint3D> positions = WrittenMesh().Positions;

  // Bind pose: the joints cancel their inverse bind matrices.
  const std::vector<TPoint3D> bind = ReferenceSkin(skin, positions);
  float low = 1e9f, high = -1e9f;
  for (size_t i = 0; i < positions.size(); ++i)
  {
    ASSERT_NEAR(bind[i].X, positions[i].X, 1e-4) << "position " << i;
    ASSERT_NEAR(bind[i].Y, positions[i].Y, 1e-4) << "position " << i;
    ASSERT_NEAR(bind[i].Z, positions[i].Z, 1e-4) << "position " << i;
    low = std::min(low, bind[i].Y);
    high = std::max(high, bind[i].Y);
  }
  // Feet on the ground, the top of the head 5 units up.
  EXPECT_NEAR(low, 0, 1e-4);
  EXPECT_NEAR(high, 5, 1e-4);

  // The feet (what stands below y = 0.25 at the bind pose, left at -x) swap
  // sides along z between a quarter and three quarters of the cycle.
  const auto footGap = [&](float seconds) {
    Pose(run, seconds);
    const std::vector<TPoint3D> posed = ReferenceSkin(skin, positions);
    double left = 0, right = 0;
    int leftCount = 0, rightCount = 0;
    // Vertices are assigned to a foot by their bind position, not their posed one, so the same
    // vertices are averaged at both times however far the feet lift or cross.
    for (size_t i = 0; i < positions.size(); ++i)
      if (positions[i].Y < 0.25f)
      {
        (positions[i].X < 0 ? left : right) += posed[i].Z;
        ++(positions[i].X < 0 ? leftCount : rightCount);
      }
    // Average z of the left foot minus that of the right: -0.6 and 0.5 give -1.1. If a foot had no
    // vertices, 0 / 0 would give NaN and both expectations would fail.
    return left / leftCount - right / rightCount;
  };
  const double quarter = footGap(0.25f), threeQuarters = footGap(0.75f);
  EXPECT_LT(quarter, -0.5);  // the left foot ahead, towards -z
  EXPECT_GT(threeQuarters, 0.5);
}

TEST(DemoAssets, TexturesAreBaselineRgbOfTheirColours)
{
  for (const char* name : {"wood.jpg", "candycane.jpg"})
  {
    SCOPED_TRACE(name);
    const TJpegFrame frame = FrameOf(ReadFile(kAssets / name));
    EXPECT_EQ(frame.Marker, 0xC0);  // baseline
    EXPECT_EQ(frame.Precision, 8);
    EXPECT_EQ(frame.Width, 512);
    EXPECT_EQ(frame.Height, 512);
    EXPECT_EQ(frame.Components, 3);
  }

  double r = 0, g = 0, b = 0;
  const std::vector<TPixel> wood = DecodedPixels("wood.jpg");
  ASSERT_EQ(wood.size(), 512u * 512u);
  for (const TPixel& p : wood)
  {
    r += p.R;
    g += p.G;
    b += p.B;
  }
  EXPECT_GT(r, g);
  EXPECT_GT(g, b);

  const std::vector<TPixel> candy = DecodedPixels("candycane.jpg");
  ASSERT_EQ(candy.size(), 512u * 512u);
  size_t red = 0, white = 0;
  for (const TPixel& p : candy)
  {
    // A pixel such as (200, 30, 40) counts as red and (230, 225, 220) as white. None counts as
    // both: with green above 200, red would have to exceed 300.
    red += p.R > 1.5 * p.G && p.R > 1.5 * p.B;
    white += p.R > 200 && p.G > 200 && p.B > 200;
  }
  EXPECT_GE(red, candy.size() * 3 / 10);
  EXPECT_GE(white, candy.size() * 3 / 10);
}

// The run cycle starts from the bind pose (only the lower arms are bent) and
// keeps the figure upright: the head above the hips, the hips above the
// knees, the skinned body from about y = 0 to y = 5 all through the cycle.
TEST(DemoAssets, RunCycleStartsAtTheBindPoseAndStaysUpright)
{
  auto model = LoadCharacter();
  const TAnimationDef& run = AddRunCycle(*model);
  const TSkinDef& skin = *OnlyController(*model).Skin();
  const std::vector<TPoint3D> positions = WrittenMesh().Positions;

  Pose(run, 0);
  for (const auto& ref : skin.LinkedJoints())
  {
    SCOPED_TRACE(ref->Id());
    // Inverting the inverse bind matrix gives back the joint's global transformation at the bind
    // pose.
    const TMatrix3D bind = ref->InvBindMatrix().Inverse(), posed = ref->Joint()->EvaluateGlobalTransformation();
    const bool bent = ref->Id().find("LowerArm") != std::string::npos;
    // Row 3 holds the translation. A bent lower arm is turned but still starts at the same elbow,
    // so only its position is compared.
    for (int r = bent ? 3 : 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(posed(r, c), bind(r, c), 1e-5) << r << ", " << c;
  }

  const auto originY = [&](const char* joint) {
    for (const auto& ref : skin.LinkedJoints())
      if (ref->Id() == joint)
        return ref->Joint()->EvaluateGlobalTransformation()(3, 1);
    ADD_FAILURE() << "no joint " << joint;
    // The literal has to be a float: the lambda's return type is deduced, and both returns must
    // agree.
    return 0.0f;
  };
  // Nine samples an eighth of a second apart: k = 2 is second 0.25, and k = 8 is the closing key
  // at second 1.
  for (int k = 0; k <= 8; ++k)
  {
    const float seconds = static_cast<float>(k) / 8;
    SCOPED_TRACE(seconds);
    Pose(run, seconds);
    EXPECT_GT(originY("Head"), originY("Hips") + 1);
    for (const char* knee : {"LeftLowerLeg", "RightLowerLeg"})
      EXPECT_GT(originY("Hips"), originY(knee) + 0.5f) << knee;
    const std::vector<TPoint3D> posed = ReferenceSkin(skin, positions);
    const auto [low, high] = std::minmax_element(posed.begin(), posed.end(),
                                                 [](const TPoint3D& a, const TPoint3D& b) { return a.Y < b.Y; });
    EXPECT_NEAR(low->Y, 0, 0.45);
    EXPECT_NEAR(high->Y, 5, 0.45);
  }
}
