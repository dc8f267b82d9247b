/*
 * Throws a derived exception, catches it by its base class, and checks that Message and what both
 * keep the text.
 */
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

TEST(Exception, CarriesMessageThroughBaseClasses)
{
  try
  {
    throw EArgumentOutOfRangeException("index 5 out of range");
  }
  catch (const EArgumentException& e)
  {
    EXPECT_EQ(e.Message(), "index 5 out of range");
    EXPECT_STREQ(e.what(), "index 5 out of range");
  }
}
