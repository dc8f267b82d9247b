// Metadata the binding generator emits for every class it writes, so tests
// can walk operations, registrations and collections as tables. Nothing at
// run time depends on it.
#pragma once

#include "platform/xml/XMLNode.h"

#include <span>
#include <string>

enum class TXMLMemberKind
{
  Attribute,
  TextElement,
  Element,
  Repeated,
  TextList,
  Item,
};

enum class TXMLClassShape
{
  Element,    // on TXMLNode
  Collection, // an element that is the collection of its one repeated child
  List,       // list class of binding items
  TextList,   // list class of plain text items
};

struct TXMLPropertyInfo
{
  const char* Name;
  TXMLMemberKind Kind;
  const char* XMLName;
  // A value type (text, Int64, UInt32, Integer, Int16, UInt8, Boolean,
  // Double, Single) or, for elements, lists and items, the class.
  const char* Type;
  bool HasSetter;
  // The value a HasAttribute-guarded getter returns for an absent attribute.
  const char* Absent;
  // Attributes and text elements: the value through the class's own getter
  // and setter, as the text its type writes. Null for other members.
  std::string (*Read)(TXMLNode& Node);
  void (*Write)(TXMLNode& Node, const std::string& Text);
};

struct TXMLRegistrationInfo
{
  const char* Tag;
  const char* ClassName;
  const TXMLNodeClass* Class;
  // Null for the namespace of the registering node.
  const char* NamespaceURI = nullptr;
};

struct TXMLCollectionInfo
{
  const char* Field;
  const char* ListClass;
  const char* ItemInterface;
  const char* Tag;
};

struct TXMLBindingClassInfo
{
  const char* Name;
  const char* Base;
  const char* Module;
  const char* Interface; // "" for a class that answers its base's interface
  const char* Guid;
  TXMLClassShape Shape;
  bool Stub;
  const char* ItemTag;       // shape-2 classes
  const char* ItemInterface; // shape-2 and list classes
  // The interface's own operations, in order, after those of its base.
  std::span<const char* const> Operations;
  // The whole registration table the layer consults, in order.
  std::span<const TXMLRegistrationInfo> Registrations;
  // Registrations and collections of the class's own construction step.
  size_t OwnRegistrationCount;
  std::span<const TXMLCollectionInfo> Collections;
  std::span<const TXMLPropertyInfo> Properties;
  // The run-time class; null for list classes, which are never registered.
  const TXMLNodeClass* Class;
};
