#pragma once
// A server started in-process on a free loopback port, with a fresh database of each store,
// signing keys made for this run and a clock the test can move.
#include "server/server.hpp"
#include "server/testkit/testkit.hpp"
#include "testing/temp_folder.hpp"
#include "tests/server/test_stores.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>

namespace tazo::server {

struct TestKeys {
  testkit::SigningKey issuer = testkit::SigningKey::Rsa();
  testkit::SigningKey stranger = testkit::SigningKey::Rsa();
  testkit::SigningKey ec = testkit::SigningKey::EcP256();
};

// Made once per test binary: RSA key generation is slow enough to matter per case.
inline const TestKeys& Keys() {
  static const TestKeys keys;
  return keys;
}

inline const char* kVersion = "1.0.0";

// The store comes from the test's parameter: see ServerTest and the suites built on it.
class ServerFixture : public ::testing::Test {
 protected:
  virtual StoreKind store_kind() const = 0;

  void SetUp() override {
    std::ofstream(dir_.str("issuer.pem")) << Keys().issuer.public_pem();
    db_ = std::make_unique<TestDatabase>(store_kind(), dir_);
    start(base_config());
  }
  void TearDown() override {
    client_.reset();
    server_.reset();
  }

  Config base_config() {
    Config c;
    c.port = 0;
    c.database_path = db_->setting();
    c.public_key_files = {dir_.str("issuer.pem")};
    c.key_hash_cost = KeyHashCost{10, 8, 1};
    c.log_level = "off";
    c.clock = [this] { return clock_.load(); };
    return c;
  }

  void start(const Config& c) {
    client_.reset();
    server_.reset();
    server_ = std::make_unique<Server>(c);
    server_->start();
    client_ = std::make_unique<testkit::HttpClient>(server_->url());
  }

  testkit::HttpResult post(const testkit::Fields& fields) { return client_->post_form(fields); }

  testkit::HttpResult login_google(const std::string& email, const std::string& token) {
    return post({{"cid", "10002"}, {"email", email}, {"version", kVersion}, {"token", token}});
  }

  // Logs in with a valid ID token and returns the access token.
  std::string login(const std::string& email) {
    auto r = login_google(email, testkit::MintIdToken(Keys().issuer, email, clock_.load()));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["data"]["access_token"].get<std::string>();
  }

  testkit::HttpResult markers(const std::string& token) {
    return post({{"cid", "10003"}, {"token", token}, {"version", kVersion}});
  }
  testkit::HttpResult unlock(const std::string& token, const std::string& marker_id) {
    return post({{"cid", "20001"}, {"token", token}, {"marker_id", marker_id}, {"version", kVersion}});
  }

  const std::vector<std::string>& marker_names() const { return server_->marker_names(); }

  testing::TempFolder dir_{"tazo-server"};
  std::unique_ptr<TestDatabase> db_;
  std::atomic<std::int64_t> clock_{testkit::NowSeconds()};
  std::unique_ptr<Server> server_;
  std::unique_ptr<testkit::HttpClient> client_;
};

// A fixture F (a ServerFixture) on every store: TEST_P(Suite, ...) with
// INSTANTIATE_TEST_SUITE_P(Stores, Suite, ::testing::ValuesIn(AllStores()), ...).
template <typename F>
class OnEachStore : public F, public ::testing::WithParamInterface<StoreCase> {
 protected:
  StoreKind store_kind() const override { return this->GetParam().kind; }
};

// The same with a table of cases: the parameter is (store, case).
template <typename F, typename Case>
class OnEachStoreWith : public F, public ::testing::WithParamInterface<std::tuple<StoreCase, Case>> {
 protected:
  StoreKind store_kind() const override { return std::get<0>(this->GetParam()).kind; }
  const Case& the_case() const { return std::get<1>(this->GetParam()); }
};

class ServerTest : public OnEachStore<ServerFixture> {};

// A suite of cases that each run on every store.
template <typename Case>
using StoreTable = OnEachStoreWith<ServerFixture, Case>;

// Names "<case>_<store>".
template <typename Case>
std::string StoreTableName(const ::testing::TestParamInfo<std::tuple<StoreCase, Case>>& info) {
  return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
}

}  // namespace tazo::server
