// Small element walks shared by the game-file readers.
#pragma once

#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include <string_view>

namespace GameXml
{
// The child elements named name (every element for an empty name), in
// document order; comments, CDATA and other node kinds are skipped.
template <class F>
void ForEachChild(const TVq_XmlElement* parent, std::string_view name, F visit)
{
  if (!parent || !parent->nodes())
    return;
  for (TVq_XmlElement* child : *parent->nodes())
    if (child->kind() == vqDefault && (name.empty() || child->name() == name))
      visit(child);
}

inline TVq_XmlElement* FirstChild(const TVq_XmlElement* parent, std::string_view name)
{
  if (!parent || !parent->nodes())
    return nullptr;
  for (TVq_XmlElement* child : *parent->nodes())
    if (child->kind() == vqDefault && child->name() == name)
      return child;
  return nullptr;
}

// A new child element named name; null without a parent, so a writer given
// no parent writes nothing.
inline TVq_XmlElement* Element(TVq_XmlElement* parent, std::string_view name)
{
  return parent ? TVq_XmlElement::Create(parent->document(), parent, "", name) : nullptr;
}

inline bool HasAttribute(const TVq_XmlElement* element, std::string_view name)
{
  return element->attributes() && element->attributes()->ContainsKey(name);
}
} // namespace GameXml
