// The web page served beside the endpoint: the right files with the headers a threaded page
// needs, and nothing outside the folder, however the path is written.
#include "server/static_files.hpp"
#include "tests/server/server_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace tazo::server {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string Header(const std::string& raw, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = raw.find(key);
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size();
  return raw.substr(from, raw.find("\r\n", from) - from);
}

std::string Body(const std::string& raw) {
  const std::size_t at = raw.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : raw.substr(at + 4);
}

class WebRoot : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    fs::create_directories(dir_.path() / "web" / "lib");
    std::ofstream(dir_.path() / "web" / "index.html") << "<!doctype html><title>tazo</title>";
    std::ofstream(dir_.path() / "web" / "tazo.js") << "console.log(1)";
    std::ofstream(dir_.path() / "web" / "tazo.wasm") << std::string("\0asm\1\0\0\0", 8);
    std::ofstream(dir_.path() / "web" / "lib" / "a.data") << "data";
    std::ofstream(dir_.path() / "web" / ".hidden") << "hidden";
    std::ofstream(dir_.path() / "secret.txt") << "SECRET";
    fs::create_symlink(dir_.path() / "secret.txt", dir_.path() / "web" / "out.txt");
    fs::create_symlink(dir_.path() / "web" / "tazo.js", dir_.path() / "web" / "in.js");
    Config c = base_config();
    c.web_root = dir_.str("web");
    start(c);
  }

  std::string get(const std::string& target, const std::string& method = "GET") {
    testkit::RawConnection conn("127.0.0.1", server_->port());
    conn.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return conn.read_response(5s);
  }
};

class WebRootTest : public OnEachStore<WebRoot> {};

INSTANTIATE_TEST_SUITE_P(Stores, WebRootTest, ::testing::ValuesIn(AllStores()),
                         [](const auto& p) { return std::string(p.param.name); });

struct FileCase {
  const char* name;
  const char* target;
  const char* type;  // the file's media type
  const char* body;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class WebRootFiles : public OnEachStoreWith<WebRoot, FileCase> {};

TEST_P(WebRootFiles, AreServedWithTheirTypeAndTheIsolationHeaders) {
  const std::string raw = get(the_case().target);
  ASSERT_EQ(testkit::StatusOf(raw), 200) << raw.substr(0, 300);
  EXPECT_EQ(Header(raw, "Content-Type"), the_case().type);
  EXPECT_EQ(Header(raw, "Cross-Origin-Opener-Policy"), "same-origin");
  EXPECT_EQ(Header(raw, "Cross-Origin-Embedder-Policy"), "require-corp");
  EXPECT_EQ(Body(raw), the_case().body);
}

INSTANTIATE_TEST_SUITE_P(
    Page, WebRootFiles,
    ::testing::Combine(
        ::testing::ValuesIn(AllStores()),
        ::testing::Values(
            FileCase{"Index", "/", "text/html; charset=utf-8", "<!doctype html><title>tazo</title>"},
            FileCase{"IndexByName", "/index.html?v=2", "text/html; charset=utf-8",
                     "<!doctype html><title>tazo</title>"},
            FileCase{"Script", "/tazo.js", "text/javascript; charset=utf-8", "console.log(1)"},
            FileCase{"LinkInsideTheFolder", "/in.js", "text/javascript; charset=utf-8", "console.log(1)"},
            FileCase{"InAFolder", "/lib/a.data", "application/octet-stream", "data"})),
    StoreTableName<FileCase>);

TEST_P(WebRootTest, WasmKeepsItsBytesAndType) {
  const std::string raw = get("/tazo.wasm");
  ASSERT_EQ(testkit::StatusOf(raw), 200);
  EXPECT_EQ(Header(raw, "Content-Type"), "application/wasm");
  EXPECT_EQ(Body(raw), std::string("\0asm\1\0\0\0", 8));
}

// Every way of naming something outside the folder, or a file it hides, is "not found".
class WebRootRefused : public OnEachStoreWith<WebRoot, const char*> {};

TEST_P(WebRootRefused, IsNotFoundAndShowsNothingOfIt) {
  const std::string raw = get(the_case());
  EXPECT_EQ(testkit::StatusOf(raw), 404) << raw.substr(0, 300);
  EXPECT_EQ(raw.find("SECRET"), std::string::npos);
  EXPECT_EQ(raw.find("hidden"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WebRootRefused,
    ::testing::Combine(::testing::ValuesIn(AllStores()),
                       ::testing::Values("/../secret.txt", "/lib/../../secret.txt", "/%2e%2e/secret.txt",
                                         "/..%2fsecret.txt", "//secret.txt", "/./index.html", "/out.txt",
                                         "/.hidden", "/missing.js", "/lib", "/lib/", "/tazo.js/",
                                         "/a\\..\\secret.txt", "http://127.0.0.1/../secret.txt")));

TEST_P(WebRootTest, HeadGivesTheLengthAndNoBody) {
  const std::string raw = get("/tazo.js", "HEAD");
  ASSERT_EQ(testkit::StatusOf(raw), 200) << raw;
  EXPECT_EQ(Header(raw, "Content-Length"), "14");
  EXPECT_EQ(Body(raw), "");
}

TEST_P(WebRootTest, TheEndpointStillAnswersItsPosts) {
  EXPECT_EQ(markers(std::string(43, 'A')).status, 401);
  EXPECT_EQ(
      login_google("web@example.com", testkit::MintIdToken(Keys().issuer, "web@example.com", clock_.load()))
          .status,
      200);
}

TEST_P(WebRootTest, AGetWithABodyIsRefused) {
  testkit::RawConnection conn("127.0.0.1", server_->port());
  conn.send("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd");
  EXPECT_EQ(testkit::StatusOf(conn.read_response(5s)), 400);
}

TEST_P(ServerTest, WithoutAWebRootGetIsNotAllowed) {
  testkit::RawConnection conn("127.0.0.1", server_->port());
  conn.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string raw = conn.read_response(5s);
  EXPECT_EQ(testkit::StatusOf(raw), 405);
  EXPECT_EQ(Header(raw, "Allow"), "POST");
}

TEST(StaticFiles, AFolderThatIsNotThereIsRefused) {
  EXPECT_THROW(StaticFiles("/nonexistent/tazo-web-root"), std::runtime_error);
}

}  // namespace
}  // namespace tazo::server
