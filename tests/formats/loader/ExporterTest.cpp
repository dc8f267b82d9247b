#include "lib/formats/loader/Karvona.Exporter.h"

#include <gtest/gtest.h>

namespace
{

class TCountingExporter : public TKarvonaExporter
{
public:
  explicit TCountingExporter(int* freed = nullptr) : FFreed(freed) {}
  ~TCountingExporter() override
  {
    if (FFreed)
      ++*FFreed;
  }
  void SaveToFile(TModelDef&, const std::string&) override {}
  void SaveToStream(TModelDef&, TStream&) override {}

private:
  int* FFreed;
};

}  // namespace

TEST(ExporterRegistry, KeysCompareExactly)
{
  TKarvonaExporter::RegisterExporter<TCountingExporter>(".kmf");
  EXPECT_NE(TKarvonaExporter::GetExporter(".kmf"), nullptr);
  EXPECT_EQ(TKarvonaExporter::GetExporter(".KMF"), nullptr);
  EXPECT_EQ(TKarvonaExporter::GetExporter("kmf"), nullptr);
  TKarvonaExporter::UnregisterExporter(".kmf");
  EXPECT_EQ(TKarvonaExporter::GetExporter(".kmf"), nullptr);
}

TEST(ExporterRegistry, OwnsItsExporters)
{
  int firstFreed = 0;
  int secondFreed = 0;
  TKarvonaExporter::RegisterExporter(".kmf", std::make_unique<TCountingExporter>(&firstFreed));
  TKarvonaExporter* first = TKarvonaExporter::GetExporter(".kmf");

  // Handing over the instance already registered keeps it.
  TKarvonaExporter::RegisterExporter(".kmf", std::unique_ptr<TKarvonaExporter>(first));
  EXPECT_EQ(firstFreed, 0);
  EXPECT_EQ(TKarvonaExporter::GetExporter(".kmf"), first);

  auto second = std::make_unique<TCountingExporter>(&secondFreed);
  TKarvonaExporter* secondRaw = second.get();
  TKarvonaExporter::RegisterExporter(".kmf", std::move(second));
  EXPECT_EQ(firstFreed, 1);
  EXPECT_EQ(TKarvonaExporter::GetExporter(".kmf"), secondRaw);

  TKarvonaExporter::UnregisterExporter(".kmf");
  EXPECT_EQ(secondFreed, 1);
  TKarvonaExporter::UnregisterExporter(".kmf");
  EXPECT_EQ(secondFreed, 1);
}
