// A bare builder and a fixed-text node for testing the node graph apart from
// any shading language.
#pragma once

#include "lib/materials/Karvona.Material.Default.Nodes.h"

#include <memory>
#include <string>
#include <utility>

class TTestNodeBuilder : public TKarvonaNodeBuilder
{
public:
  explicit TTestNodeBuilder(TCustomMaterial* material = nullptr) : TKarvonaNodeBuilder(material) {}

  // Goes through Create because that runs BuildNodeTree, whose override a base constructor could
  // not reach.
  static std::unique_ptr<TTestNodeBuilder> New() { return Create<TTestNodeBuilder>(); }

protected:
  // Both hooks are empty, so a tree holds only what a test adds.
  void PrepareDefines() override {}
  void BuildNodeTree() override {}
};

class TTextNode : public TKarvonaNodeEntity
{
public:
  TTextNode(TKarvonaNodeBuilder& builder, std::string text, std::string id = {})
    : TKarvonaNodeEntity(builder), FText(std::move(text))
  {
    SetId(std::move(id));
  }

  // Ignores the node's own guards. Whether the text is written is left to the container that holds
  // it.
  std::string ToString() const override { return FText; }

private:
  std::string FText;
};

inline std::unique_ptr<TKarvonaNodeEntity> Text(TKarvonaNodeBuilder& builder, std::string text)
{
  return std::make_unique<TTextNode>(builder, std::move(text));
}
