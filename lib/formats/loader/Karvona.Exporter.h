// Model exporters and their registry: one exporter instance per file
// extension. The registry owns its exporters and compares extensions
// exactly as given (".kmf" and ".KMF" are different keys).
#pragma once

#include <memory>
#include <string>

class TModelDef;
class TStream;

class TKarvonaExporter
{
public:
  TKarvonaExporter() = default;
  virtual ~TKarvonaExporter() = default;
  TKarvonaExporter(const TKarvonaExporter&) = delete;
  TKarvonaExporter& operator=(const TKarvonaExporter&) = delete;

  virtual void SaveToFile(TModelDef& model, const std::string& fileName) = 0;
  virtual void SaveToStream(TModelDef& model, TStream& stream) = 0;

  // The exporter registered under ext, null when none; it stays owned by
  // the registry.
  static TKarvonaExporter* GetExporter(const std::string& ext);
  // Adds or replaces the entry of ext; a replaced exporter is freed.
  // Registering the exporter already held under ext changes nothing.
  static void RegisterExporter(const std::string& ext, std::unique_ptr<TKarvonaExporter> exporter);
  template <class T>
  static void RegisterExporter(const std::string& ext)
  {
    RegisterExporter(ext, std::make_unique<T>());
  }
  // Removes and frees the entry of ext, if any.
  static void UnregisterExporter(const std::string& ext);
};
