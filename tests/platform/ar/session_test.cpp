/*
 * Checks the text form of a recorded session: reading it, writing it back, playing it and refusing
 * bad input. The parsed value is a list of runs, each with a frame's content and the number of
 * frames it lasts, and RecordedSessionSource hands these out one frame at a time.
 */
#include "platform/ar/recorded_session.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RecordedSession, ParsesFramesPosesRepeatsAndPoints) {
  // Empty lines, indentation and both line endings are accepted, and a comment may even come
  // before the header. frame 3 opens a run that the following lines fill, so the total is 3 + 1 =
  // 4; see with six numbers gives a position and Euler angles in degrees.
  auto s = ar::ParseRecordedSession(
      "# recorded on a table\r\n"
      "tazo-session 1\r\n"
      "\n"
      "frame 3\n"
      "  see Rare_Bumi_1_4 0.1 -0.2 0.5\n"
      "see Epic_Citra_2_1 0 0 1 0 90 0\n"
      "points 1 2 3 4 5 6\n"
      "frame\n",
      "t");
  ASSERT_EQ(s.runs.size(), 2u);
  EXPECT_EQ(s.total_frames(), 4);
  const auto& f = s.runs[0].frame;
  ASSERT_EQ(f.in_view.size(), 2u);
  EXPECT_EQ(f.in_view[0].name, "Rare_Bumi_1_4");
  EXPECT_EQ(f.in_view[0].pose.position(), (engine::Vec3{0.1f, -0.2f, 0.5f}));
  EXPECT_NEAR(f.in_view[1].pose.euler_degrees().y, 90, 1e-3);
  EXPECT_EQ(f.feature_points.size(), 2u);
  EXPECT_TRUE(s.runs[1].frame.in_view.empty());
}

TEST(RecordedSession, FormatReadsBack) {
  ar::RecordedSession s;
  s.runs.push_back({5, {{{"A_b_0_1", engine::Mat4::trs({1, 2, 3}, {10, 20, 30}, {1, 1, 1})}}, {{7, 8, 9}}}});
  s.runs.push_back({1, {}});
  auto back = ar::ParseRecordedSession(ar::FormatRecordedSession(s), "f");
  ASSERT_EQ(back.runs.size(), 2u);
  EXPECT_EQ(back.runs[0].frames, 5);
  // Compared exactly, so the writer has to give enough digits for each float to read back
  // unchanged.
  EXPECT_EQ(back.runs[0].frame.in_view[0].pose.m, s.runs[0].frame.in_view[0].pose.m);
  EXPECT_EQ(back.runs[0].frame.feature_points[0], (engine::Vec3{7, 8, 9}));
}

TEST(RecordedSession, SourcePlaysRunsThenShowsNothing) {
  ar::RecordedSession s;
  s.runs.push_back({2, {{{"A", {}}}, {}}});
  s.runs.push_back({1, {{{"B", {}}}, {}}});
  ar::RecordedSessionSource src(std::move(s));
  std::vector<std::string> seen;
  // Five reads of three recorded frames: past the end the source gives empty frames rather than
  // failing.
  for (int i = 0; i < 5; ++i) {
    auto f = src.next_frame();
    seen.push_back(f.in_view.empty() ? "-" : f.in_view[0].name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "A", "B", "-", "-"}));
  EXPECT_TRUE(src.finished());
}

struct BadCase {
  const char* label;
  const char* text;
  const char* message;
};

class RecordedSessionBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(RecordedSessionBad, IsAClearError) {
  try {
    // The second argument labels the messages, and lines count from 1. The message is compared
    // whole, so a change of wording breaks these rows.
    ar::ParseRecordedSession(GetParam().text, "s.txt");
    FAIL() << "parsed";
  } catch (const ar::SessionError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, RecordedSessionBad,
    ::testing::ValuesIn(std::vector<BadCase>{
        {"Empty", "", "s.txt:1: empty session: expected the header 'tazo-session 1'"},
        {"NoHeader", "frame\n", "s.txt:1: expected the header 'tazo-session 1'"},
        {"Version", "tazo-session 2\n", "s.txt:1: unsupported session version '2'"},
        {"SeeFirst", "tazo-session 1\nsee A 1 2 3\n", "s.txt:2: 'see' before the first 'frame'"},
        {"SeeArity", "tazo-session 1\nframe\nsee A 1 2\n",
         "s.txt:3: 'see' takes a name and 3, 6 or 16 numbers"},
        {"NotNumber", "tazo-session 1\nframe\nsee A 1 x 3\n", "s.txt:3: 'x' is not a finite decimal number"},
        {"NotFinite", "tazo-session 1\nframe\nsee A 1 inf 3\n",
         "s.txt:3: 'inf' is not a finite decimal number"},
        {"ZeroCount", "tazo-session 1\nframe 0\n",
         "s.txt:2: frame count '0' is not a whole number from 1 to 100000"},
        {"HugeCount", "tazo-session 1\nframe 99999999999\n",
         "s.txt:2: frame count '99999999999' is not a whole number from 1 to 100000"},
        {"TooMany",
         "tazo-session 1\nframe 100000\nframe 100000\nframe 100000\nframe 100000\nframe 100000\n"
         "frame 100000\nframe 100000\nframe 100000\nframe 100000\nframe 100000\nframe 1\n",
         "s.txt:12: more than 1000000 frames"},
        {"Points", "tazo-session 1\nframe\npoints 1 2\n", "s.txt:3: 'points' takes x y z triples"},
        {"Unknown", "tazo-session 1\nframe\nlook A\n", "s.txt:3: unknown line 'look'"},
    }),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
