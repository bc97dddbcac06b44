/*
 * Checks binding, running and weak receivers of the callbacks, and the weak pointers beneath them.
 * Counter gets its weak pointers from a base class and Owner from a factory member, so both ways
 * are exercised. The tests count calls or read results to show that bound state was copied, moved
 * or skipped as expected.
 */
#include "base/bind.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/callback.h"
#include "base/weak_ptr.h"

namespace base {
namespace {

int Add(int a, int b) { return a + b; }

class Counter : public SupportsWeakPtr<Counter> {
 public:
  void Increment(int by) { value += by; }
  int Get() const { return value; }
  void Take(std::unique_ptr<int> p) { value += *p; }
  int value = 0;
};

class Owner {
 public:
  void Hit() { ++hits; }
  WeakPtr<Owner> GetWeakPtr() { return factory_.GetWeakPtr(); }
  int hits = 0;

 private:
  // As the last member it is destroyed first, so weak pointers are cut off before the other
  // members go.
  WeakPtrFactory<Owner> factory_{this};
};

TEST(BindTest, BoundAndUnboundArguments) {
  OnceCallback<int(int)> add2 = BindOnce(&Add, 2);
  EXPECT_EQ(std::move(add2).Run(3), 5);
  // Run() empties the callback before calling the function.
  EXPECT_TRUE(add2.is_null());

  RepeatingCallback<int()> add = BindRepeating(&Add, 1, 2);
  EXPECT_EQ(add.Run(), 3);
  EXPECT_EQ(add.Run(), 3);
  RepeatingCallback<int()> copy = add;
  // Equality compares the shared state, which a copy has in common with its source.
  EXPECT_TRUE(copy == add);
  EXPECT_EQ(copy.Run(), 3);

  auto lambda = BindOnce([](const std::string& a, std::string b) { return a + b; },
                         std::string("x"));
  EXPECT_EQ(std::move(lambda).Run("y"), "xy");
}

TEST(BindTest, MoveOnlyPayloads) {
  auto cb = BindOnce([](std::unique_ptr<int> p, int k) { return *p * k; },
                     std::make_unique<int>(6));
  EXPECT_EQ(std::move(cb).Run(7), 42);

  Counter c;
  // Take() has a by-value unique_ptr parameter, so this works only if the bound one is moved into
  // the call.
  BindOnce(&Counter::Take, Unretained(&c), std::make_unique<int>(5)).Run();
  EXPECT_EQ(c.value, 5);

  // A once callback bound into another.
  OnceCallback<int(int)> inner = BindOnce([](std::unique_ptr<int> p, int x) { return *p + x; },
                                          std::make_unique<int>(1));
  // Binding 2 to an int(int) callback leaves int(), and the run gives 1 + 2.
  OnceCallback<int()> outer = BindOnce(std::move(inner), 2);
  EXPECT_EQ(std::move(outer).Run(), 3);

  // A repeating callback may be given where a once callback is wanted.
  OnceClosure once = BindRepeating(&Counter::Increment, Unretained(&c), 1);
  std::move(once).Run();
  // 5 from Take() above and 1 from this run.
  EXPECT_EQ(c.value, 6);
}

TEST(BindTest, MethodReceivers) {
  Counter c;
  auto shared = std::make_shared<Counter>();
  BindRepeating(&Counter::Increment, &c, 2).Run();
  // The callback holds its own copy of the shared_ptr, so shared stays usable below.
  BindOnce(&Counter::Increment, shared, 3).Run();
  EXPECT_EQ(c.value, 2);
  EXPECT_EQ(shared->value, 3);
  EXPECT_EQ(BindOnce(&Counter::Get, Unretained(&c)).Run(), 2);

  // No delete here: the bound state owns the int and frees it.
  int* owned = new int(9);
  EXPECT_EQ(BindOnce([](int* p) { return *p; }, Owned(owned)).Run(), 9);
}

TEST(BindTest, WeakReceiverMakesCallANoOpOnceGone) {
  auto owner = std::make_unique<Owner>();
  RepeatingClosure hit = BindRepeating(&Owner::Hit, owner->GetWeakPtr());
  hit.Run();
  EXPECT_EQ(owner->hits, 1);

  auto counter = std::make_unique<Counter>();
  OnceCallback<void(int)> inc = BindOnce(&Counter::Increment, counter->AsWeakPtr());
  WeakPtr<Counter> weak = counter->AsWeakPtr();

  // Both objects die while callbacks bound to them still exist.
  owner.reset();
  counter.reset();
  hit.Run();  // nothing happens, nothing crashes
  std::move(inc).Run(1);
  EXPECT_FALSE(weak);
  EXPECT_EQ(weak.get(), nullptr);
  // True for a pointer that once had an object; one that was never set gives false, as the next
  // test shows.
  EXPECT_TRUE(weak.WasInvalidated());
}

TEST(WeakPtrTest, FactoryInvalidationAndConversion) {
  struct Base {
    virtual ~Base() = default;
  };
  struct Derived : Base {
    WeakPtrFactory<Derived> factory{this};
  };
  Derived d;
  WeakPtr<Derived> wd = d.factory.GetWeakPtr();
  // The converted pointer follows the same invalidation as its source.
  WeakPtr<Base> wb = wd;
  EXPECT_EQ(wb.get(), &d);
  EXPECT_TRUE(d.factory.HasWeakPtrs());
  d.factory.InvalidateWeakPtrs();
  EXPECT_FALSE(wb);
  EXPECT_FALSE(wd);
  // New pointers after invalidation are valid again.
  EXPECT_TRUE(d.factory.GetWeakPtr());
  EXPECT_FALSE(WeakPtr<Base>());
  EXPECT_FALSE(WeakPtr<Base>().WasInvalidated());
}

// The weak support sits in Counter's base, yet AsWeakPtr() returns a pointer to the derived type,
// through which extra can be reached.
TEST(WeakPtrTest, DerivedFromSupportingBase) {
  struct Derived : Counter {
    int extra = 3;
  };
  auto d = std::make_unique<Derived>();
  WeakPtr<Derived> w = AsWeakPtr(d.get());
  EXPECT_EQ(w->extra, 3);
  d.reset();
  EXPECT_FALSE(w);
}

}  // namespace
}  // namespace base
