/*
 * Checks who frees an object handed to TOwnedOrBorrowed, by counting the live TCounted objects,
 * and that a holder reads as empty once the object it borrowed is gone.
 */
#include "platform/rtl/OwnedOrBorrowed.h"

#include <gtest/gtest.h>

namespace
{
struct TCounted
{
  explicit TCounted(int& alive) : Alive(alive) { ++Alive; }
  ~TCounted()
  {
    // Marks the object as gone for a holder that borrowed it and watches it through Lifetime().
    FLifetime.End();
    --Alive;
  }
  const TLifetime& Lifetime() const { return FLifetime; }
  int& Alive;
  TLifetime FLifetime;
};
} // namespace

TEST(TOwnedOrBorrowed, FreesOnlyWhatItOwns)
{
  int alive = 0;
  // This object accounts for one of the count throughout: 2 means that the holder owns another, 1
  // that it owns none.
  TCounted lent(alive);
  {
    TOwnedOrBorrowed<TCounted> holder;
    EXPECT_FALSE(holder);
    holder.Own(std::make_unique<TCounted>(alive));
    EXPECT_EQ(alive, 2);
    EXPECT_FALSE(holder.IsBorrowed());

    holder.Borrow(&lent);
    EXPECT_EQ(alive, 1) << "borrowing frees the owned object";
    EXPECT_TRUE(holder.IsBorrowed());
    EXPECT_EQ(holder.Get(), &lent);

    holder.Reset();
    EXPECT_EQ(alive, 1) << "resetting never frees a borrowed object";
    EXPECT_EQ(holder.Get(), nullptr);

    holder.Borrow(&lent);
    holder.Own(std::make_unique<TCounted>(alive));
    EXPECT_EQ(alive, 2) << "owning after borrowing leaves the lender's object alone";
  }
  EXPECT_EQ(alive, 1) << "the owned object goes with the holder";
}

TEST(TOwnedOrBorrowed, ABorrowedObjectReadsNilOnceItGoes)
{
  int alive = 0;
  TOwnedOrBorrowed<TCounted> holder;
  {
    TCounted lent(alive);
    holder.Borrow(&lent);
    ASSERT_EQ(holder.Get(), &lent);
  }
  EXPECT_EQ(holder.Get(), nullptr);
  EXPECT_FALSE(holder);
  EXPECT_FALSE(holder.IsBorrowed());
}
