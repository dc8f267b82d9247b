// Helpers every component can use: searches up the parent chain and down the
// ownership tree, a text dump of the ownership tree, the design switches,
// generated component names, and the routines the viewport and the
// duplicator run on 3D controls. The record texts are in
// Karvona.Control.Helpers.RecordText.h.
//
// They need only the platform, so the material sources below the scene
// nodes can call them too.
#pragma once

#include "platform/math/Vectors.h"

#include <functional>
#include <string>
#include <vector>

class IControl;
class TClassInfo;
class TComponent;
class TControl3D;
class TFmxObject;

// Answers whether a component is the one searched for.
using TComponentSearchFunc = std::function<bool(TComponent* component)>;

// The qualified class name under which the viewport class registers itself;
// the helpers find viewports through the class registry only.
inline constexpr const char* KarvonaViewportClassName = "Karvona.Viewport.TKarvonaViewport";

// Up the parent chain (the component must be a TFmxObject, else null).
//
// The search starts at the parent; without a parent at the owner, but only
// when the owner is a TFmxObject. The start object and then its parents are
// tested; the component itself is never a candidate.
TFmxObject* FindComponentUpwards(TComponent* component, const TClassInfo& searchedClass);
// The class registered under the qualified name; null when none is.
TFmxObject* FindComponentUpwards(TComponent* component, const std::string& qualifiedClassName);
// The nearest viewport above the component (see KarvonaViewportClassName).
TFmxObject* FindViewport(TComponent* component);
// The last non-null parent of the chain; null without a parent.
TFmxObject* FindTopOwner(TComponent* component);

// Down the ownership tree, depth first: the component itself, then its owned
// components by index.
//
// The first whose Name equals name exactly (letter case counts).
TComponent* FindComponentDeepSearch(TComponent* component, const std::string& name);
// The first of the class or a descendant.
TComponent* FindComponentDeepSearchByClass(TComponent* component, const TClassInfo& searchedClass);
// The first the filter accepts; null without a filter. The filter may free
// the component it is shown, its owner or another: one that went is passed
// by (never the answer), and the live components owned beside it are still
// shown to the filter.
TComponent* FindComponentDeepSearchByFilter(TComponent* component, const TComponentSearchFunc& filter);
// Appends every component of the class or a descendant, in the same order.
void FindAllComponentsByClass(TComponent* component, const TClassInfo& searchedClass,
                              std::vector<TComponent*>& result);

// One line "<indent>Name (ClassName)" and CR LF per component of the
// ownership tree, in the same order; each level down doubles the indent.
std::string LogComponentHierarchy(TComponent* component, const std::string& indent);

// The design state of the component and everything it owns.
void EnableDesigning(TComponent* component);
void DisableDesigning(TComponent* component);

// Component names: a name is usable when no global component has it and the
// owner (when given) has no component of that name, ignoring case.
bool IsUsableComponentName(const TComponent* owner, const std::string& name);
// The class name without one leading "T", "_" and a new GUID as 32
// lower-case hexadecimal digits: "KarvonaMesh_0f3c...".
std::string GenerateComponentName(const TClassInfo& componentClass);

// The hit test of a control tree at a screen point that also hands back the
// pick ray (world space) and the hit point (the control's local space).
//
// The children are asked first, the last child first, through their own hit
// test; a lower-index child that answers replaces an earlier answer. Without
// an answer the control itself is tested against the ray of its context's
// pick, and it becomes the result when its hit is nearer than the global
// hit distance, which it then becomes.
void RayCastObjectAtPoint(TControl3D* control, IControl*& result, const TPointF& screenPoint, TVector3D& rayPos,
                          TVector3D& rayDir, TPoint3D& hitPoint);
// Empties the control's drawing order (the viewport draws the tree itself).
void ClearRenderingList(TControl3D* control);
// The platform's own local-matrix rebuild: scale, angles about the rotation
// centre, position.
void RecalcLocalMatrix(TControl3D* control);
