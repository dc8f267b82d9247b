// Round-trip checks over bound documents, driven by the generated metadata
// so that every binding table can reuse them with its own fixtures.
#pragma once

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Bindings.h"
#include "platform/rtl/Exceptions.h"
#include "platform/xml/XMLBindingInfo.h"
#include "platform/xml/XMLDoc.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

inline const TXMLBindingClassInfo* DAEBindingInfo(std::string_view name)
{
  static const std::map<std::string, const TXMLBindingClassInfo*, std::less<>> byName = [] {
    std::map<std::string, const TXMLBindingClassInfo*, std::less<>> map;
    for (const TXMLBindingClassInfo* info : DAESchemaBindingClasses())
      map.emplace(info->Name, info);
    return map;
  }();
  const auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

// A value property of a class or of one of its binding bases.
struct TValueProperty
{
  const TXMLBindingClassInfo* Owner;
  const TXMLPropertyInfo* Property;
};

inline std::vector<TValueProperty> ValueProperties(const TXMLBindingClassInfo* info)
{
  std::vector<TValueProperty> result;
  for (; info; info = DAEBindingInfo(info->Base))
    for (const TXMLPropertyInfo& p : info->Properties)
      if (p.Read)
        result.push_back({info, &p});
  return result;
}

// The typed value, or the message of the error the getter raises.
inline std::string ReadValue(const TXMLPropertyInfo& p, TXMLNode& node)
{
  try
  {
    return p.Read(node);
  }
  catch (const Exception& e)
  {
    return "error: " + e.Message();
  }
}

// What a bound document holds: each element's path and class, and every
// present attribute and text child read through its typed getter. Reading
// only what is present leaves the document as it was.
struct TDocumentRecord
{
  std::vector<std::string> Lines;
  std::set<std::string> Classes;
};

inline void RecordElement(TXMLNode& node, const std::string& path, TDocumentRecord& record)
{
  record.Lines.push_back(path + " : " + node.NodeClass().Name);
  record.Classes.insert(node.NodeClass().Name);
  for (const TValueProperty& v : ValueProperties(DAEBindingInfo(node.NodeClass().Name)))
  {
    const TXMLPropertyInfo& p = *v.Property;
    const bool attribute = p.Kind == TXMLMemberKind::Attribute;
    const std::string where = path + (attribute ? "/@" : "/") + p.XMLName + " " + p.Name + " = ";
    if (attribute)
    {
      if (node.HasAttribute(p.XMLName))
        record.Lines.push_back(where + ReadValue(p, node));
      continue;
    }
    // The text of an empty element is read as nothing: the layer would give
    // it an empty text child first.
    if (std::shared_ptr<TXMLNode> child = node.ChildNodes()->FindNode(p.XMLName))
      record.Lines.push_back(where + (child->HasChildNodes() ? ReadValue(p, node) : "(empty)"));
  }
  std::map<std::string, int> seen;
  std::shared_ptr<TXMLNodeList> children = node.ChildNodes();
  for (int i = 0; i < children->Count(); ++i)
  {
    std::shared_ptr<TXMLNode> child = children->Nodes(i);
    if (child->NodeType() != TNodeType::ntElement)
      continue;
    const std::string tag = child->LocalName();
    RecordElement(*child, path + "/" + tag + "[" + std::to_string(seen[tag]++) + "]", record);
  }
}

inline TDocumentRecord RecordDocument(TXMLDocument& doc)
{
  TDocumentRecord record;
  std::shared_ptr<TXMLNode> root = doc.DocumentElement();
  RecordElement(*root, root->LocalName(), record);
  return record;
}

// Samples that each value type must carry through text unchanged.
inline std::vector<std::string> ValueSamples(std::string_view type)
{
  if (type == "text")
    return {" a<&\"b ", ""};
  if (type == "Boolean")
    return {"true", "false"};
  if (type == "Int64")
    return {"-9223372036854775808", "9223372036854775807"};
  if (type == "UInt32")
    return {"0", "4294967295"};
  if (type == "Integer")
    return {"-2147483648", "2147483647"};
  if (type == "Int16")
    return {"-32768", "32767"};
  if (type == "UInt8")
    return {"0", "255"};
  if (type == "Double")
    return {XMLFromDouble(0.1 + 0.2), XMLFromDouble(1E-5)};
  if (type == "Single")
    return {XMLFromSingle(0.1f)};
  return {};
}

// Every writable value property of the class, set to each sample of its type
// on a fresh element, written out, loaded again and read back. Returns one
// line per sample that did not come back.
inline std::vector<std::string> SampleRoundTripFaults(const TXMLBindingClassInfo& info)
{
  std::vector<std::string> faults;
  for (const TValueProperty& v : ValueProperties(&info))
  {
    const TXMLPropertyInfo& p = *v.Property;
    const std::vector<std::string> samples = ValueSamples(p.Type);
    if (samples.empty())
      faults.push_back(std::string(info.Name) + "." + p.Name + ": no samples for " + p.Type);
    for (const std::string& sample : samples)
    {
      std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
      doc->LoadFromXML("<x/>");
      p.Write(*doc->GetDocBinding("x", *info.Class), sample);
      std::shared_ptr<TXMLDocument> again = TXMLDocument::Create();
      again->LoadFromXML(doc->XML());
      const std::string back = ReadValue(p, *again->GetDocBinding("x", *info.Class));
      if (back != sample)
        faults.push_back(std::string(info.Name) + "." + p.Name + ": wrote '" + sample + "', read '" + back + "'");
    }
  }
  return faults;
}
