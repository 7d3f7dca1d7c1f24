// Fibers: a body runs in steps on its own stack, exceptions unwind on it, and a fiber is
// reused once its body has returned.
#include "server/fiber.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tazo::server {
namespace {

TEST(Fiber, RunsItsBodyInStepsBetweenYields) {
  Fiber f;
  std::vector<std::string> trace;
  f.start([&] {
    for (int i = 0; i < 3; ++i) {
      trace.push_back("step " + std::to_string(i));
      f.yield();
    }
    trace.push_back("end");
  });
  EXPECT_TRUE(trace.empty());  // nothing runs before the first resume
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(f.resume());
    EXPECT_EQ(trace.back(), "step " + std::to_string(i));
  }
  EXPECT_TRUE(f.resume());
  EXPECT_EQ(trace.back(), "end");
  EXPECT_TRUE(f.done());
  EXPECT_TRUE(f.resume());  // a finished fiber stays finished
  EXPECT_EQ(trace.size(), 4u);
}

TEST(Fiber, FibersTakeTurnsAndKeepTheirOwnLocals) {
  Fiber a, b;
  std::string order;
  auto body = [&order](Fiber& self, char name) {
    return [&order, &self, name] {
      int local = 0;  // on the fiber's own stack
      for (int i = 0; i < 3; ++i) {
        order += name;
        order += std::to_string(local++);
        self.yield();
      }
    };
  };
  a.start(body(a, 'a'));
  b.start(body(b, 'b'));
  while (!a.done() || !b.done()) {
    a.resume();
    b.resume();
  }
  EXPECT_EQ(order, "a0b0a1b1a2b2");
}

TEST(Fiber, ExceptionsUnwindOnTheFibersStackAcrossYields) {
  Fiber f;
  std::string caught;
  struct Guard {
    std::string& log;
    ~Guard() { log += "[unwound]"; }
  };
  f.start([&] {
    try {
      Guard g{caught};
      f.yield();
      throw std::runtime_error("thrown after a yield");
    } catch (const std::exception& e) {
      caught += e.what();
    }
  });
  EXPECT_FALSE(f.resume());
  EXPECT_TRUE(f.resume());
  EXPECT_EQ(caught, "[unwound]thrown after a yield");
}

TEST(Fiber, IsReusedOnlyOnceItsBodyReturned) {
  Fiber f;
  int runs = 0;
  f.start([&] {
    ++runs;
    f.yield();
  });
  EXPECT_THROW(f.start([] {}), std::logic_error);
  EXPECT_FALSE(f.resume());
  EXPECT_FALSE(f.abandon());  // it has run: only resuming it to the end ends it
  EXPECT_TRUE(f.resume());
  for (int i = 0; i < 100; ++i) {
    f.start([&] { ++runs; });
    EXPECT_TRUE(f.resume());
  }
  EXPECT_EQ(runs, 101);
  // A body started and never run can be dropped.
  f.start([&] { ++runs; });
  EXPECT_TRUE(f.abandon());
  EXPECT_TRUE(f.done());
  EXPECT_EQ(runs, 101);
}

}  // namespace
}  // namespace tazo::server
