// The animation step: each <animation> gives one stage per node its
// channels animate, each channel one matrix interpolator keyed by its
// sampler's times, output matrices and interpolation names.
#include "lib/definitions/Karvona.DefTypes.Import.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/formats/dae/Karvona.DAE.Model.h"
#include "lib/formats/dae/Karvona.DAE.Model.Items.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Animation.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Channel.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Input.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Libraries.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Sample.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Source.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Types.h"
#include "platform/fmx/Animation.h"
#include "platform/rtl/TextFormat.h"
#include "platform/xml/XMLDoc.h"

#include <sstream>

namespace
{

constexpr int kNumberListStep = 64;
constexpr int kMaxAnimationDepth = 512;

TInterpolationType InterpolationOf(const std::string& name)
{
  static const std::pair<const char*, TInterpolationType> kNames[] = {
      {"LINEAR", TInterpolationType::Linear},           {"QUADRATIC", TInterpolationType::Quadratic},
      {"CUBIC", TInterpolationType::Cubic},             {"QUARTIC", TInterpolationType::Quartic},
      {"QUINTIC", TInterpolationType::Quintic},         {"SINUSOIDAL", TInterpolationType::Sinusoidal},
      {"EXPONENTIAL", TInterpolationType::Exponential}, {"CIRCULAR", TInterpolationType::Circular},
      {"ELASTIC", TInterpolationType::Elastic},         {"BACK", TInterpolationType::Back},
      {"BOUNCE", TInterpolationType::Bounce},
  };
  for (const auto& [text, kind] : kNames)
    if (name == text)
      return kind;
  return TInterpolationType::Linear; // BEZIER, STEP, ... and unknown names
}

struct TSamplerSources
{
  std::shared_ptr<IXMLSource_type> Input;
  std::shared_ptr<IXMLSource_type> Output;
  std::shared_ptr<IXMLSource_type> Interpolation;
};

std::shared_ptr<IXMLSampler_type> FindChannelSampler(IXMLAnimation_type& animation, const std::string& source)
{
  const std::string id = source.starts_with('#') ? source.substr(1) : source;
  const auto samplers = animation.Get_Sampler();
  for (int i = 0; i < samplers->Count(); ++i)
    if (auto sampler = samplers->Get_Item(i); sampler->Get_Id() == id)
      return sampler;
  return nullptr;
}

TSamplerSources ReadSamplerInputs(IXMLAnimation_type& animation, IXMLSampler_type& sampler)
{
  TSamplerSources result;
  const auto sources = animation.Get_Source();
  for (int i = 0; i < sampler.Count(); ++i)
  {
    const auto input = sampler.Get_Input(i);
    const std::string semantic = input->Get_Semantic();
    if (semantic == "INPUT")
      result.Input = TDAEModel::FindSourceById(*sources, input->Get_Source());
    else if (semantic == "OUTPUT")
      result.Output = TDAEModel::FindSourceById(*sources, input->Get_Source());
    else if (semantic == "INTERPOLATION")
      result.Interpolation = TDAEModel::FindSourceById(*sources, input->Get_Source());
  }
  return result;
}

std::vector<float> FloatsOf(IXMLSource_type& source)
{
  const auto array = source.Get_Float_array();
  if (CountAttribute(*array) <= 0)
    return {};
  return ParseFloatArray(TDAEModel::CleanWhitespace(array->Text()), kNumberListStep);
}

// Whether the output's numbers may be read as matrices. An output without
// an accessor says nothing else about them and is read as matrices; one
// whose accessor groups its numbers otherwise (an angle, a position; no
// stride is COLLADA's stride 1) is not, since its numbers read as matrices
// would give keys that mean nothing.
bool HoldsMatrices(IXMLSource_type& output)
{
  // Looked up first: the element getters would add what is missing.
  if (!output.ChildNodes()->FindNode("technique_common"))
    return true;
  const auto technique = output.Get_Technique_common();
  if (!technique->ChildNodes()->FindNode("accessor"))
    return true;
  const auto accessor = technique->Get_Accessor();
  return accessor->HasAttribute("stride") && accessor->Get_Stride() == 16;
}

// The output's matrices, 16 numbers each (an incomplete group at the end is
// dropped); none when the output holds other values.
std::vector<TMatrix3D> MatricesOf(IXMLSource_type& output)
{
  if (!HoldsMatrices(output))
    return {};
  const std::vector<float> numbers = FloatsOf(output);
  std::vector<TMatrix3D> matrices(numbers.size() / 16);
  for (size_t i = 0; i < matrices.size(); ++i)
    for (size_t n = 0; n < 16; ++n)
      // Written row by row for column vectors: stored transposed.
      matrices[i](static_cast<int>(n % 4), static_cast<int>(n / 4)) = numbers[i * 16 + n];
  return matrices;
}

// The node a channel animates; null for an empty target. Only the node part
// of "node/transform" is read: outputs are matrices.
TDAEVisualNode* FindChannelTargetNode(TDAEModel& model, const std::string& target)
{
  if (target.empty())
    return nullptr;
  return model.ResolveNodeUrl(target.substr(0, target.find('/')), true);
}

}  // namespace

void TDAEModel::ReadAnimations(IXMLLibrary_animations_type& library)
{
  for (const auto& animation : ItemsOf(*library.Get_Animation()))
    ReadAnimationTree(*animation, 0);
}

void TDAEModel::ReadAnimationTree(IXMLAnimation_type& animation, int depth)
{
  if (depth >= kMaxAnimationDepth)
    throw Exception(Format("animations nest deeper than %d levels", {kMaxAnimationDepth}));
  // An animation that groups others is read through them.
  const auto nested = ItemsOf(*animation.Get_Animation());
  if (nested.empty())
    ReadAnimation(animation);
  for (const auto& child : nested)
    ReadAnimationTree(*child, depth + 1);
}

void TDAEModel::ReadAnimation(IXMLAnimation_type& animation)
{
  TAnimationDef* current = CurrentAnimation();
  if (!current)
    return;
  const std::string id = animation.Get_Id();
  std::vector<TDAEAnimationStage*> stages; // one per target node, in order met
  const auto stageFor = [&](TDAEVisualNode* target) {
    for (TDAEAnimationStage* stage : stages)
      if (stage->FTarget == target)
        return stage;
    auto stage = std::make_unique<TDAEAnimationStage>(current);
    stage->SetId(stages.empty() ? id : Format("%s_%d", {id, static_cast<int64_t>(stages.size())}));
    stage->FTarget = target;
    TDAEAnimationStage* added = stage.get();
    current->AddStage(std::move(stage)); // raises for a taken id
    stages.push_back(added);
    return added;
  };

  const auto channels = ItemsOf(*animation.Get_Channel());
  for (size_t k = 0; k < channels.size(); ++k)
  {
    const auto& channel = channels[k];
    const std::string target = channel->Get_Target();
    TDAEVisualNode* node = FindChannelTargetNode(*this, target);
    const auto sampler = FindChannelSampler(animation, channel->Get_Source());
    if (!sampler)
      continue;
    const TSamplerSources sources = ReadSamplerInputs(animation, *sampler);

    std::vector<float> times;
    std::vector<TMatrix3D> matrices;
    TAnimationKeyInterpolationDynArray kinds;
    float duration = 1.0f;
    if (sources.Input && sources.Output)
    {
      times = FloatsOf(*sources.Input);
      if (!times.empty())
      {
        for (size_t i = 1; i < times.size(); ++i)
          if (!(times[i] >= times[i - 1]))
            throw Exception(Format("animation %s: key times not ascending", {id}));
        // Key times run from 0 to 1; the duration keeps the time scale.
        if (times.back() > 0)
        {
          duration = times.back();
          times = NormalizeByLastValue(times);
        }
        // Keys without a matrix make AddKeys refuse the channel.
        matrices = MatricesOf(*sources.Output);
      }
      if (sources.Interpolation)
        if (const auto names = sources.Interpolation->Get_Name_array(); CountAttribute(*names) > 0)
        {
          std::istringstream words(CleanWhitespace(names->Text()));
          for (std::string word; words >> word;)
            kinds.push_back(InterpolationOf(word));
        }
    }
    TDAEAnimationStage* stage = stageFor(node);
    stage->FChannel = target;
    auto interpolator = std::make_unique<TTransformationInterpolatorDef>(stage);
    interpolator->SetId(Format("%s_Interpolator_%d", {stage->Id(), static_cast<int64_t>(k)}));
    interpolator->AddKeys(times, matrices, kinds);
    interpolator->SetDuration(duration);
    stage->AddInterpolator(std::move(interpolator));
  }
}

void TDAEModel::ResolveAnimationTargets(TAnimationDef* animation)
{
  if (!animation)
    return;
  for (const auto& item : animation->Stages())
  {
    auto* stage = dynamic_cast<TDAEAnimationStage*>(item.get());
    if (!stage || !stage->FTarget)
      continue;
    TDAEVisualNode& node = *stage->FTarget;
    TCustomDef* reference = nullptr;
    if (auto* joint = dynamic_cast<TDAEJointNode*>(&node))
    {
      // The node's own joint: two skeletons may share sids. One freed since
      // (its armature's root replaced) is looked up again by name.
      reference = static_cast<TDAEJoint*>(joint->FJoint);
      for (const std::string* name : {&node.FSid, &node.FName, &node.FId})
        if (!reference && !name->empty())
          reference = FindJointById(*name);
    }
    else
      for (const std::string* name : {&node.FSid, &node.FName, &node.FId})
        if (!reference && !name->empty())
          reference = FindDefById(*name);
    if (!reference)
      throw Exception(Format("failed to resolve animation stage target reference for #%s", {node.FId}));
    stage->SetReference(reference);
  }
}
