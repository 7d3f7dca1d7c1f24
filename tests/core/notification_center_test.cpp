/*
 * Checks which handlers a post through ReNotificationCenter reaches, in which order, and what
 * happens when a handler adds, removes or posts while its list is being walked. Observers append a
 * line per call to the shared calls vector, which the tests compare with the expected sequence.
 * Handlers point at observers local to a test, so a name must not be posted again after its test
 * has ended. A second fixture passes wrong arguments and compares the logged error.
 */
#include "core/notification_center.hpp"
#include "platform/engine/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tazo::NotificationHandler;
using tazo::Payload;
using tazo::ReNotificationCenter;
using tazo::Sender;

// Emptied before each NotificationTest. The nested-post tests also read its size to tell the inner
// call of a handler from the outer one.
std::vector<std::string> calls;

// Observers that write what they saw; handlers are built anew each time, as AccountManager does.
struct Observer {
  std::string label;
  std::function<void()> extra = {};
  void On(Sender s, const Payload& e) {
    std::string what = label;
    what += s ? ":sender" : ":none";
    // any_cast throws on another type, so the type is tested first. Payload{7} with a sender gives
    // a line such as any:sender:7.
    if (e.has_value() && e.type() == typeid(int)) what += ":" + std::to_string(std::any_cast<int>(e));
    calls.push_back(what);
    // Runs after the line is stored, so calls.size() seen inside extra already counts the current
    // call.
    if (extra) extra();
  }
  // Equality goes by target and method, so a freshly built handler still matches the one added
  // earlier when it is removed.
  NotificationHandler handler() { return NotificationHandler(this, &Observer::On); }
};

class NotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::set_console_log(false);
    calls.clear();
    // Each test uses its own names; the center lives for the process.
    name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override { engine::set_console_log(true); }
  ReNotificationCenter& c = ReNotificationCenter::instance();
  std::string name;
  int sender_obj = 0;
};

TEST_F(NotificationTest, HandlersForTheSameOperationAndTargetAreEqual) {
  Observer a{"a"}, b{"b"};
  EXPECT_TRUE(a.handler() == a.handler());
  EXPECT_FALSE(a.handler() == b.handler());
  EXPECT_FALSE(NotificationHandler() == a.handler());
}

TEST_F(NotificationTest, PostWithoutSenderCallsOnlyAnySenderHandlers) {
  Observer any{"any"}, specific{"specific"};
  c.AddObserver(any.handler(), name);
  c.AddObserver(specific.handler(), name, &sender_obj);
  c.PostNotification(name);
  EXPECT_EQ(calls, (std::vector<std::string>{"any:none"}));
}

TEST_F(NotificationTest, SenderSpecificRunBeforeAnySenderAndBothGetTheSender) {
  Observer any{"any"}, specific{"specific"}, both{"both"};
  c.AddObserver(any.handler(), name);
  // both is filed in two lists, once for any sender and once for sender_obj, so it runs twice. The
  // any-sender handlers were added first but run last; within a list the order of adding holds.
  c.AddObserver(both.handler(), name);
  c.AddObserver(specific.handler(), name, &sender_obj);
  c.AddObserver(both.handler(), name, &sender_obj);
  c.PostNotification(name, &sender_obj, Payload{7});
  EXPECT_EQ(calls, (std::vector<std::string>{"specific:sender:7", "both:sender:7", "any:sender:7",
                                             "both:sender:7"}));
}

TEST_F(NotificationTest, DuplicateAddFilesOnce) {
  Observer a{"a"};
  c.AddObserver(a.handler(), name);
  c.AddObserver(a.handler(), name);
  c.PostNotification(name);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(c.handler_count(name), 1u);
}

TEST_F(NotificationTest, AdditionDuringAPostWaitsForTheNextPost) {
  Observer late{"late"};
  Observer first{"first", [&] { c.AddObserver(late.handler(), name); }};
  c.AddObserver(first.handler(), name);
  c.PostNotification(name);
  EXPECT_EQ(calls, (std::vector<std::string>{"first:none"}));
  calls.clear();
  // In this second post first adds late again, but an equal handler is already filed, so late
  // still runs once.
  c.PostNotification(name);
  EXPECT_EQ(calls, (std::vector<std::string>{"first:none", "late:none"}));
}

// A handler can be called once more after its removal, if that happens during a post that has yet
// to reach it.
TEST_F(NotificationTest, RemovalDuringAPostHoldsFromTheNextPost) {
  Observer second{"second"};
  Observer first{"first", [&] { c.RemoveObserver(second.handler(), name); }};
  c.AddObserver(first.handler(), name);
  c.AddObserver(second.handler(), name);
  c.PostNotification(name);
  EXPECT_EQ(calls, (std::vector<std::string>{"first:none", "second:none"}));
  calls.clear();
  c.PostNotification(name);
  EXPECT_EQ(calls, (std::vector<std::string>{"first:none"}));
}

TEST_F(NotificationTest, NestedPostUnmarksTheListSoLaterChangesHitTheOuterWalk) {
  // a posts again once; after the inner post returns, b adds c, and the outer walk reaches c.
  Observer x{"c"};
  bool nested = false;
  Observer a{"a", [&] {
               // Set before the inner post, which calls a again; otherwise a would post without
               // end.
               if (!nested) {
                 nested = true;
                 c.PostNotification(name);
               }
             }};
  bool added = false;
  Observer b{"b", [&] {
               // calls holds 3 entries at the inner b (a, a, b) and 4 at the outer one, so > 3
               // picks the outer.
               if (nested && !added && calls.size() > 3) {  // the outer call of b
                 added = true;
                 c.AddObserver(x.handler(), name);
               }
             }};
  c.AddObserver(a.handler(), name);
  c.AddObserver(b.handler(), name);
  c.PostNotification(name);
  // outer a, inner a, inner b, outer b (adds c into the walked list), outer c
  EXPECT_EQ(calls, (std::vector<std::string>{"a:none", "a:none", "b:none", "b:none", "c:none"}));
}

TEST_F(NotificationTest, NestedPostThenRemovalMakesTheOuterWalkSkipOne) {
  Observer d{"d"}, e2{"e"};
  bool nested = false;
  Observer a{"a", [&] {
               if (!nested) {
                 nested = true;
                 c.PostNotification(name);
               }
             }};
  bool removed = false;
  Observer b{"b", [&] {
               // calls holds 3 entries at the inner b and 6 at the outer one, which follows a, a,
               // b, d, e, so > 4 picks the outer.
               if (nested && calls.size() > 4 && !removed) {
                 removed = true;
                 c.RemoveObserver(b.handler(), name);  // b sits at 1; d moves up to 1 and is skipped
               }
             }};
  c.AddObserver(a.handler(), name);
  c.AddObserver(b.handler(), name);
  c.AddObserver(d.handler(), name);
  c.AddObserver(e2.handler(), name);
  c.PostNotification(name);
  // The outer walk has finished index 1 and goes on to index 2. With b removed the list is a, d,
  // e, so index 2 holds e and d gets no outer call.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"a:none", "a:none", "b:none", "d:none", "e:none", "b:none", "e:none"}));
}

TEST_F(NotificationTest, EmptyListsStayUntilClean) {
  Observer a{"a"};
  c.AddObserver(a.handler(), name);
  // Removing the last handler leaves an empty list under the name, which a post walks without
  // calling anything; Clean is what drops it.
  c.RemoveObserver(a.handler(), name);
  auto names = c.names();
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
  c.PostNotification(name);
  EXPECT_TRUE(calls.empty());
  c.Clean();
  names = c.names();
  EXPECT_EQ(std::find(names.begin(), names.end(), name), names.end());
}

TEST_F(NotificationTest, CleanKeepsEveryListThatHoldsHandlers) {
  Observer a{"a"}, b{"b"}, d{"d"};
  const std::string other = name + ".other";
  c.AddObserver(a.handler(), name);
  c.AddObserver(b.handler(), name, &sender_obj);
  c.AddObserver(d.handler(), other);
  c.RemoveObserver(a.handler(), name);  // leaves the any-sender list empty
  // name now has an empty any-sender list and a sender_obj list holding b. Clean has to judge each
  // list by itself: dropping the whole name would lose b.
  c.Clean();
  EXPECT_EQ(c.handler_count(name, &sender_obj), 1u);
  EXPECT_EQ(c.handler_count(other), 1u);
  c.PostNotification(name, &sender_obj);
  c.PostNotification(other);
  EXPECT_EQ(calls, (std::vector<std::string>{"b:sender", "d:none"}));
}

struct BadCall {
  std::string label;
  std::function<void(ReNotificationCenter&, const NotificationHandler&)> call;
  std::string line;
};

class NotificationMisuseTest : public ::testing::TestWithParam<BadCall> {};

// This fixture does not derive from NotificationTest, so the console log is silenced and restored
// here.
TEST_P(NotificationMisuseTest, MisuseLogsItsErrorLineAndDoesNothing) {
  engine::set_console_log(false);
  Observer a{"a"};
  engine::LogCapture log;
  GetParam().call(ReNotificationCenter::instance(), a.handler());
  engine::set_console_log(true);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, engine::LogLevel::Error);
  EXPECT_EQ(log.lines()[0].text, GetParam().line);
}

// The labels become test names, so they must be unique and hold only letters, digits and
// underscores. A default string_view has a null data pointer, unlike the empty literal, and must
// be refused with the same line.
INSTANTIATE_TEST_SUITE_P(
    All, NotificationMisuseTest,
    ::testing::Values(BadCall{"AddNullHandler",
                              [](auto& c, auto&) { c.AddObserver(NotificationHandler(), "N1"); },
                              "Can't add a null event handler for notification, N1"},
                      BadCall{"AddEmptyName", [](auto& c, auto& h) { c.AddObserver(h, ""); },
                              "Can't observe an unnamed notification"},
                      BadCall{"AddNoneName", [](auto& c, auto& h) { c.AddObserver(h, std::string_view{}); },
                              "Can't observe an unnamed notification"},
                      BadCall{"RemoveNullHandler",
                              [](auto& c, auto&) { c.RemoveObserver(NotificationHandler(), "N2"); },
                              "Can't remove a null event handler for notification, N2"},
                      BadCall{"RemoveEmptyName", [](auto& c, auto& h) { c.RemoveObserver(h, ""); },
                              "A notification name is required to stop observation"},
                      BadCall{"PostEmptyName", [](auto& c, auto&) { c.PostNotification(""); },
                              "A notification name is required"}),
    [](const ::testing::TestParamInfo<BadCall>& p) { return p.param.label; });

TEST_F(NotificationTest, ExtensionsMakeTheCallerTheSenderButNotAFilter) {
  Observer a{"a"};
  int me = 0;
  // me is the caller, not a sender to filter by: the post from sender_obj still reaches a. On the
  // posting side the caller does become the sender, hence a:sender:3.
  tazo::ReNotificationExtensions::AddObserver(&me, a.handler(), name);
  tazo::ReNotificationExtensions::PostNotification(&sender_obj, name, Payload{3});
  EXPECT_EQ(calls, (std::vector<std::string>{"a:sender:3"}));
  tazo::ReNotificationExtensions::RemoveObserver(&me, a.handler(), name);
  tazo::ReNotificationExtensions::PostNotification(&sender_obj, name);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(tazo::ReMessageCenter::FINISH_LOGIN_GOOGLE, "FINISH_LOGIN_GOOGLE");
}

TEST_F(NotificationTest, AHandlerErrorReachesThePosterAndStopsThePost) {
  Observer b{"b"};
  struct Thrower {
    void On(Sender, const Payload&) { throw std::runtime_error("handler failed"); }
  } t;
  c.AddObserver(NotificationHandler(&t, &Thrower::On), name);
  c.AddObserver(b.handler(), name);
  EXPECT_THROW(c.PostNotification(name), std::runtime_error);
  EXPECT_TRUE(calls.empty());
  // The list is no longer marked as walked: a later add changes it in place.
  c.RemoveObserver(NotificationHandler(&t, &Thrower::On), name);
  c.PostNotification(name);
  EXPECT_EQ(calls, (std::vector<std::string>{"b:none"}));
}

}  // namespace
