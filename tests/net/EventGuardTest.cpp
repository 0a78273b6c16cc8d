// The guard an object takes before calling an event handler: current until
// the generation moves or the object goes, alive until the object goes, and
// safe to ask after the object is gone.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "net/EventGuard.h"

using namespace net;

namespace {

struct Owner {
  std::uint64_t generation = 7;
  TLifeToken life{generation};
};

TEST(EventGuardTest, CurrentUntilTheGenerationMovesAliveUntilTheOwnerGoes) {
  auto owner = std::make_unique<Owner>();
  const TEventGuard first = owner->life.Guard();
  EXPECT_TRUE(first.Current());
  EXPECT_TRUE(first.Alive());

  ++owner->generation;  // a handler started another request
  EXPECT_FALSE(first.Current());
  EXPECT_TRUE(first.Alive());
  const TEventGuard second = owner->life.Guard();
  EXPECT_TRUE(second.Current());

  owner->generation = 7;  // a counter that comes back (a socket handle set to 0 and back) counts as the same
  EXPECT_TRUE(first.Current());

  owner->life.Expire();  // the owner's destructor has begun
  EXPECT_FALSE(second.Current());
  EXPECT_FALSE(second.Alive());
}

TEST(EventGuardTest, GuardsOutliveTheirOwner) {
  auto owner = std::make_unique<Owner>();
  std::optional<TEventGuard> kept = owner->life.Guard();
  owner.reset();
  EXPECT_FALSE(kept->Alive());
  EXPECT_FALSE(kept->Current());  // does not read the freed counter
}

}  // namespace
