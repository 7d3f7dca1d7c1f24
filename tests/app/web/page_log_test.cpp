// The page's log as its tests read it (the transcript's form, nothing secret of a request), and
// what its address may name.
#include "app/web/page_log.hpp"
#include "app/web/page_options.hpp"

#include <gtest/gtest.h>

namespace {

// The second argument is printed as seconds with three decimals, so 1.2344 reads 1.234 and 2 reads
// 2.000; the third follows the #. An Info line carries no level word, while a Warning adds one
// after "log".
TEST(PageLog, LinesReadAsThePlayersTranscript) {
  tazo::web::PageLog log;
  log.log({engine::LogLevel::Info, "Sign in ok", ""}, 1.2344, 74);
  log.log({engine::LogLevel::Warning, "slow", ""}, 2, 120);
  // Fatal on a mismatch, because the indexing below would run past the end of a shorter log.
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], "[1.234 s #74] log: Sign in ok");
  EXPECT_EQ(log.lines()[1], "[2.000 s #120] log warning: slow");
}

// How one request ended, and the text expected for it. `line` holds just the part after the arrow;
// the test supplies the prefix shared by the cases.
struct RequestCase {
  std::string name;
  bool released;
  // 0 when no answer came. NoAnswer and Released both have it, so `released` decides between their
  // texts, and a released request's `error` is not shown.
  long status;
  std::string error;
  std::size_t bytes;
  std::string line;
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class PageLogRequest : public ::testing::TestWithParam<RequestCase> {};

// The cid is shown with its key and the marker_id as a bare value; the url, token and email must
// not appear.
TEST_P(PageLogRequest, ShowsCidMedallionAndOutcomeOnly) {
  const auto& c = GetParam();
  const std::string url = "https://tazo.test/";
  const std::vector<std::pair<std::string, std::string>> fields{
      {"cid", "20001"}, {"token", "eyJ-secret"}, {"email", "player@tazo.local"}, {"marker_id", "Rare_X_1"}};
  tazo::web::PageLog log;
  log.request({url, fields, c.released, c.status, c.error, c.bytes}, 3, 180);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "[3.000 s #180] http: cid 20001 Rare_X_1 -> " + c.line);
  // "secret" is part of the token and "@" of the email, so each check names its own leak even when
  // the comparison above has already failed.
  EXPECT_EQ(log.lines()[0].find("secret"), std::string::npos);
  EXPECT_EQ(log.lines()[0].find("@"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageLogRequest,
                         ::testing::ValuesIn(std::vector<RequestCase>{
                             {"Answer", false, 200, "", 1030, "200, 1030 bytes"},
                             {"HttpError", false, 401, "HTTP 401 Unauthorized", 12,
                              "401 (HTTP 401 Unauthorized), 12 bytes"},
                             {"NoAnswer", false, 0, "network error: Failed to fetch", 0,
                              "no answer: network error: Failed to fetch"},
                             {"Released", true, 0, "request released", 0, "released before its answer"},
                         }),
                         [](const auto& p) { return p.param.name; });

// Texts count up from 0, so with five lines too many, 0 to 4 are dropped and the oldest one kept
// reads 5.
TEST(PageLog, KeepsTheNewestLinesAndCountsTheDropped) {
  tazo::web::PageLog log;
  for (std::size_t i = 0; i < tazo::web::PageLog::kMaxLines + 5; ++i)
    log.log({engine::LogLevel::Info, std::to_string(i), ""}, 0, 0);
  EXPECT_EQ(log.lines().size(), tazo::web::PageLog::kMaxLines);
  EXPECT_EQ(log.dropped(), 5u);
  EXPECT_EQ(log.lines().front(), "[0.000 s #0] log: 5");
}

struct EmailCase {
  std::string name;
  std::string email;
  bool plausible;
};
void PrintTo(const EmailCase& c, std::ostream* os) { *os << c.name; }

class PageAccount : public ::testing::TestWithParam<EmailCase> {};

TEST_P(PageAccount, OnlyAnAddressNamesAnAccount) {
  EXPECT_EQ(tazo::web::PlausibleEmail(GetParam().email), GetParam().plausible) << GetParam().email;
}

// The length limit is tested from both sides: 240 + 1 + 13 = 254 characters pass, 255 do not. In
// "Delete" the hex escape ends at the @, which is no hex digit, so the byte is 0x7f.
INSTANTIATE_TEST_SUITE_P(Cases, PageAccount,
                         ::testing::ValuesIn(std::vector<EmailCase>{
                             {"Address", "player@tazo.local", true},
                             {"LongestAllowed", std::string(240, 'a') + "@" + std::string(13, 'b'), true},
                             {"Empty", "", false},
                             {"NoAt", "nope", false},
                             {"NothingBeforeTheAt", "@tazo.local", false},
                             {"NothingAfterTheAt", "player@", false},
                             {"TwoAts", "a@b@c", false},
                             {"Blank", "pla yer@tazo.local", false},
                             {"ControlByte", "player@tazo.local\n", false},
                             {"Delete", "player\x7f@tazo.local", false},
                             {"TooLong", std::string(241, 'a') + "@" + std::string(13, 'b'), false},
                         }),
                         [](const auto& p) { return p.param.name; });

}  // namespace
