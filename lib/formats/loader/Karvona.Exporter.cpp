#include "lib/formats/loader/Karvona.Exporter.h"

#include "platform/rtl/Exceptions.h"

#include <map>

namespace
{

// Filled by the start-up registration on the main thread, read afterwards.
std::map<std::string, std::unique_ptr<TKarvonaExporter>>& Registry()
{
  static std::map<std::string, std::unique_ptr<TKarvonaExporter>> registry;
  return registry;
}

}  // namespace

TKarvonaExporter* TKarvonaExporter::GetExporter(const std::string& ext)
{
  const auto found = Registry().find(ext);
  return found == Registry().end() ? nullptr : found->second.get();
}

void TKarvonaExporter::RegisterExporter(const std::string& ext, std::unique_ptr<TKarvonaExporter> exporter)
{
  if (!exporter)
    throw EArgumentException("RegisterExporter needs an exporter");
  std::unique_ptr<TKarvonaExporter>& entry = Registry()[ext];
  if (entry.get() == exporter.get())
  {
    // The caller handed over what the registry holds already; keep it
    // alive once.
    exporter.release();
    return;
  }
  entry = std::move(exporter);
}

void TKarvonaExporter::UnregisterExporter(const std::string& ext)
{
  Registry().erase(ext);
}
