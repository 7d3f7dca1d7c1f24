// The web page served beside the endpoint: the right files with the headers a threaded page
// needs, and nothing outside the folder, however the path is written; the gzip form to a client
// that takes it; large files whole, and within their time bounds.
#include "server/static_files.hpp"
#include "tests/server/server_fixture.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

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
    // A packed file and its gzip form, made after it as the page's build makes them.
    write("pack.data", "PLAIN BYTES");
    write("pack.data.gz", "GZIP BYTES!!");
    write("old.data", "NEW PLAIN");
    write("old.data.gz", "OLD GZIP");
    fs::last_write_time(dir_.path() / "web" / "old.data.gz",
                        fs::last_write_time(dir_.path() / "web" / "old.data") - 1h);
    Config c = base_config();
    c.web_root = dir_.str("web");
    configure(c);
    start(c);
  }
  virtual void configure(Config&) {}

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_.path() / "web" / name, std::ios::binary) << bytes;
  }

  std::string get(const std::string& target, const std::string& method = "GET",
                  const std::string& headers = "") {
    testkit::RawConnection conn("127.0.0.1", server_->port());
    conn.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
              "\r\n");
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

// Which form of a file goes out, by what the request takes and what the folder holds.
struct EncodingCase {
  const char* name;
  const char* target;
  const char* accept_encoding;  // null: no such header
  const char* body;
  bool gzip;  // sent as the gzip form
  bool vary;  // the answer says it depends on Accept-Encoding
};
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class WebRootEncoding : public OnEachStoreWith<WebRoot, EncodingCase> {};

TEST_P(WebRootEncoding, GzipFormGoesOnlyToAClientThatTakesIt) {
  const EncodingCase& c = the_case();
  const std::string headers =
      c.accept_encoding ? std::string("Accept-Encoding: ") + c.accept_encoding + "\r\n" : "";
  const std::string raw = get(c.target, "GET", headers);
  ASSERT_EQ(testkit::StatusOf(raw), 200) << raw.substr(0, 300);
  EXPECT_EQ(Body(raw), c.body);
  EXPECT_EQ(Header(raw, "Content-Length"), std::to_string(std::string_view(c.body).size()));
  EXPECT_EQ(Header(raw, "Content-Encoding"), c.gzip ? "gzip" : "");
  EXPECT_EQ(Header(raw, "Vary"), c.vary ? "Accept-Encoding" : "");
  // The media type is the file's, whichever form is sent.
  EXPECT_EQ(Header(raw, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(Header(raw, "Cross-Origin-Embedder-Policy"), "require-corp");
  EXPECT_EQ(Header(raw, "Cross-Origin-Resource-Policy"), "same-origin");
  EXPECT_EQ(Header(raw, "X-Content-Type-Options"), "nosniff");
}

INSTANTIATE_TEST_SUITE_P(
    Page, WebRootEncoding,
    ::testing::Combine(
        ::testing::ValuesIn(AllStores()),
        ::testing::Values(
            EncodingCase{"NoAcceptEncoding", "/pack.data", nullptr, "PLAIN BYTES", false, true},
            EncodingCase{"Gzip", "/pack.data", "gzip, deflate, br", "GZIP BYTES!!", true, true},
            EncodingCase{"GzipWeightZero", "/pack.data", "gzip;q=0, deflate", "PLAIN BYTES", false, true},
            EncodingCase{"IdentityOnly", "/pack.data", "identity", "PLAIN BYTES", false, true},
            EncodingCase{"AnyCoding", "/pack.data", "*", "GZIP BYTES!!", true, true},
            EncodingCase{"NoGzipSibling", "/lib/a.data", "gzip", "data", false, false},
            EncodingCase{"SiblingOlderThanTheFile", "/old.data", "gzip", "NEW PLAIN", false, false})),
    StoreTableName<EncodingCase>);

TEST(AcceptsGzip, ReadsCodingsAndWeights) {
  struct Case {
    const char* value;
    bool gzip;
  };
  const Case cases[] = {
      {"", false},
      {"gzip", true},
      {"GZip", true},
      {"x-gzip", true},
      {"deflate, br", false},
      {"br;q=1.0, gzip;q=0.001", true},
      {"gzip;q=0", false},
      {"gzip ; Q=0.000", false},
      {"gzip;q=0.5", true},
      {"gzip;q=1.000", true},
      {"*", true},
      {"*;q=0", false},
      {"gzip;q=0, *", false},  // named, so the wildcard does not apply to it
      {"identity", false},
      {"gzip;q=2", false},  // weights are 0 to 1: a malformed one is not taken
      {"gzip;q=", false},
      {"gzip;q=0.5.5", false},
      {"gzipx", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AcceptsGzip(c.value), c.gzip) << '"' << c.value << '"';
}

TEST(EtagMatches, ComparesEachListedTagWeakly) {
  struct Case {
    const char* if_none_match;
    bool matches;
  };
  const Case cases[] = {
      {"\"a1-b2\"", true},     {"W/\"a1-b2\"", true}, {"\"x\", \"a1-b2\"", true}, {"*", true},
      {"\"a1-b2-gz\"", false}, {"a1-b2", false},      {"\"a1-b2", false},         {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EtagMatches(c.if_none_match, "\"a1-b2\""), c.matches) << c.if_none_match;
}

TEST_P(WebRootTest, AnUnchangedFileIsNotSentAgain) {
  const std::string first = get("/pack.data", "GET", "Accept-Encoding: gzip\r\n");
  const std::string etag = Header(first, "ETag");
  ASSERT_FALSE(etag.empty()) << first.substr(0, 300);
  EXPECT_NE(Header(get("/pack.data"), "ETag"), etag);  // each form has its own tag

  const std::string again =
      get("/pack.data", "GET", "Accept-Encoding: gzip\r\nIf-None-Match: " + etag + "\r\n");
  EXPECT_EQ(testkit::StatusOf(again), 304) << again.substr(0, 300);
  EXPECT_EQ(Body(again), "");
  EXPECT_EQ(Header(again, "ETag"), etag);
  EXPECT_EQ(Header(again, "Cross-Origin-Embedder-Policy"), "require-corp");

  // Rewritten (the build made it again): sent whole, with a new tag.
  write("pack.data", "PLAIN BYTES, LONGER");
  write("pack.data.gz", "GZIP BYTES, LONGER");
  const std::string changed =
      get("/pack.data", "GET", "Accept-Encoding: gzip\r\nIf-None-Match: " + etag + "\r\n");
  EXPECT_EQ(testkit::StatusOf(changed), 200);
  EXPECT_EQ(Body(changed), "GZIP BYTES, LONGER");
  EXPECT_NE(Header(changed, "ETag"), etag);
}

// Bytes that no chunking mistake (a repeated, dropped or reordered piece) leaves unchanged.
std::string Noise(std::size_t n) {
  std::mt19937 random(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

TEST_P(WebRootTest, AFileOfManyChunksArrivesWholeAndTheConnectionGoesOn) {
  const std::string bytes = Noise((3 << 20) + 12345);
  write("big.data", bytes);
  testkit::RawConnection conn("127.0.0.1", server_->port());
  for (int round = 0; round < 2; ++round) {
    conn.send("GET /big.data HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string raw = conn.read_response(10s);
    ASSERT_EQ(testkit::StatusOf(raw), 200) << "round " << round;
    EXPECT_EQ(Header(raw, "Content-Length"), std::to_string(bytes.size()));
    EXPECT_TRUE(Body(raw) == bytes) << "round " << round << ": " << Body(raw).size() << " bytes";
  }
  conn.send("GET /tazo.js HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(Body(conn.read_response(5s)), "console.log(1)");
}

// A reader that takes a large file too slowly: each chunk must leave within write_timeout and
// the whole file within file_send_timeout, else the server ends the connection.
struct SlowReaderCase {
  const char* name;
  std::chrono::milliseconds write_timeout, file_send_timeout;
  std::chrono::milliseconds first_pause;  // before the first read
  std::chrono::milliseconds pause;        // between reads of at most 64 KiB
};
void PrintTo(const SlowReaderCase& c, std::ostream* os) { *os << c.name; }

class SlowReaderRoot : public WebRoot, public ::testing::WithParamInterface<SlowReaderCase> {
 protected:
  StoreKind store_kind() const override { return StoreKind::kSqlite; }
  void configure(Config& c) override {
    c.write_timeout = GetParam().write_timeout;
    c.file_send_timeout = GetParam().file_send_timeout;
  }
};

TEST_P(SlowReaderRoot, IsCutOffInTime) {
  const std::size_t size = std::size_t{48} << 20;  // more than loopback's buffers hold
  write("huge.data", std::string(size, 'x'));
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server_->port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string request = "GET /huge.data HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const auto began = std::chrono::steady_clock::now();
  std::size_t got = 0;
  bool closed = false;
  std::vector<char> buf(64 * 1024);
  std::this_thread::sleep_for(GetParam().first_pause);
  while (!closed && std::chrono::steady_clock::now() - began < 20s) {
    std::this_thread::sleep_for(GetParam().pause);
    std::size_t taken = 0;
    while (taken < buf.size()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, taken == 0 ? 100 : 0) <= 0) break;
      const ssize_t n = ::recv(fd, buf.data(), buf.size() - taken, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      taken += static_cast<std::size_t>(n);
    }
    got += taken;
  }
  ::close(fd);
  EXPECT_TRUE(closed) << "still sending after 20 s";
  EXPECT_LT(got, size);
}

INSTANTIATE_TEST_SUITE_P(Files, SlowReaderRoot,
                         ::testing::Values(SlowReaderCase{"ThatStops", 300ms, 60s, 1500ms, 0ms},
                                           SlowReaderCase{"ThatTrickles", 5s, 1s, 0ms, 10ms}),
                         [](const auto& p) { return std::string(p.param.name); });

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
