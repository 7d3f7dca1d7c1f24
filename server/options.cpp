/*
 * Binds command-line flags and settings-file keys to the server's configuration in two steps.
 * AddServerOptions registers each option with the field it fills, and parsing then writes most
 * values straight into Config. Five durations are typed as seconds with fractions, while Config
 * holds them in milliseconds, so they wait in OptionValues until ApplyOptions converts them. The
 * order is therefore register, parse, apply; without the last step the parsed durations never
 * reach the server.
 */
#include "server/options.hpp"

#include <chrono>

namespace tazo::server {

namespace {

// Times and counts in bounds, so that none of them overflows once converted.
const CLI::Range kSeconds(0.001, 86400.0 * 366, "SECONDS");
// The lower bound of 1 keeps a limit from being set to no tries at all.
const CLI::Range kTries(1.0, 1e12, "TRIES");

}  // namespace

// The options keep references to the fields of c and v, so both must outlive the parse.
// capture_default_str copies a field's value into the help text at the moment of the call, so a
// caller that wants other defaults shown has to set them before calling this.
void AddServerOptions(CLI::App& app, Config& c, OptionValues& v) {
  app.set_config("--config", "", "Settings file (TOML or INI) with the options below as keys");
  app.add_option("--address", c.address, "Address to listen on")->capture_default_str();
  app.add_option("--port", c.port, "Port to listen on (0: any free one)")->capture_default_str();
  app.add_option("--database", c.database_path,
                 "SQLite database file (created if missing; also sqlite:PATH) or a PostgreSQL URI "
                 "(postgresql://...); the environment variable TAZO_SERVER_DATABASE when not given")
      ->envname("TAZO_SERVER_DATABASE")
      ->capture_default_str();
  app.add_option("--database-connections", c.database_connections,
                 "Connections to PostgreSQL, each committing its own batches")
      ->capture_default_str();
  // default_str changes only the help text and stores nothing in content_path; main relies on an
  // empty path to know that it should look for the installed pack.
  app.add_option("--content", c.content_path, "Content pack whose marker list orders the flags")
      ->default_str("the installed pack, else assets/content/pack.json of the source tree");
  // Checked while parsing, so a mistyped folder is reported as a usage error before any server is
  // built.
  app.add_option("--web-root", c.web_root, "Serve the files of this folder (a web page of the app) to GET")
      ->check(CLI::ExistingDirectory);
  app.add_option("--min-version", c.min_version, "Lowest app version served")->capture_default_str();
  app.add_option("--accept-version", c.accepted_versions,
                 "Serve exactly this app version (repeatable; replaces --min-version)");
  app.add_option("--issuer", c.issuer, "Expected \"iss\" of ID tokens")->capture_default_str();
  app.add_option("--client-id", c.client_id, "Expected \"aud\" of ID tokens")->capture_default_str();
  // The check only asks whether the file exists; whether it holds a usable key is not known until
  // it is read later.
  app.add_option("--public-key", c.public_key_files, "PEM public key of the token issuer (repeatable)")
      ->check(CLI::ExistingFile);
  app.add_option("--sign-in-dir", c.sign_in_folder,
                 "Run the sign-in issuer for browsers (POST /signin/...) with its key pair and accounts in "
                 "this folder (made if missing); its key is trusted beside --public-key");
  app.add_option("--sign-in-token-lifetime", c.sign_in_token_lifetime_seconds,
                 "Lifetime of the issuer's ID tokens, seconds (60..86400)")
      ->capture_default_str();
  app.add_option("--sign-in-max-accounts", c.sign_in_max_accounts, "Accounts the issuer keeps at most")
      ->capture_default_str();
  app.add_option("--clock-skew", c.clock_skew_seconds, "Allowed clock skew for ID tokens, seconds")
      ->capture_default_str();
  app.add_option("--token-lifetime", c.access_token_lifetime_seconds, "Access token lifetime, seconds")
      ->capture_default_str();
  app.add_option("--max-sessions", c.max_sessions_per_player,
                 "Sessions (access tokens) per player at most; a new log-in ends the oldest")
      ->capture_default_str();
  // Goes to v and not to c: the value takes effect only through ApplyOptions.
  app.add_option("--prune-interval", v.prune_interval_s, "Time between deletions of expired sessions, s")
      ->check(kSeconds)
      ->capture_default_str();
  // The field holds the exponent, not N itself: 10 means N = 1024 and 20 means N = 1048576. Each
  // step up doubles the time and memory of a hash, which is why the range is narrow.
  app.add_option("--key-cost", c.key_hash_cost.log2_n, "Login key hash cost: log2 of scrypt's N (10..20)")
      ->check(CLI::Range(10, 20))
      ->capture_default_str();
  // Burst and refill work as a pair: with a burst of 5 and a refill of 60, five tries may come at
  // once and then one more each minute. Both go straight into Config, so the refill stays in
  // seconds and ApplyOptions does not touch it.
  app.add_option("--key-login-burst-address", c.key_login_per_address.burst,
                 "Key log-in tries one client address (IPv4, IPv6 /64) may make at once")
      ->check(kTries)
      ->capture_default_str();
  app.add_option("--key-login-refill-address", c.key_login_per_address.refill_seconds,
                 "Seconds until such an address has one more try")
      ->check(kSeconds)
      ->capture_default_str();
  // A second allowance, counted by e-mail, so that spreading tries over many addresses does not
  // multiply the guesses at one player's key.
  app.add_option("--key-login-burst-email", c.key_login_per_email.burst,
                 "Key log-in tries for one e-mail at once, from any address")
      ->check(kTries)
      ->capture_default_str();
  app.add_option("--key-login-refill-email", c.key_login_per_email.refill_seconds,
                 "Seconds until such an e-mail has one more try")
      ->check(kSeconds)
      ->capture_default_str();
  app.add_option("--threads", c.threads, "Network threads")->capture_default_str();
  app.add_option("--workers", c.workers, "Threads for login key checks")->capture_default_str();
  app.add_option("--max-body", c.max_body_bytes, "Largest request body, bytes")->capture_default_str();
  app.add_option("--max-header", c.max_header_bytes, "Largest request header block, bytes")
      ->capture_default_str();
  // This and the three timeouts after it accept fractions, such as 0.5 for half a second.
  app.add_option("--first-byte-timeout", v.first_byte_timeout_s,
                 "Time to the first byte of a request, on a new or a kept-alive connection, s")
      ->check(kSeconds)
      ->capture_default_str();
  app.add_option("--header-timeout", v.header_timeout_s, "Time to send a request's head, s")
      ->check(kSeconds)
      ->capture_default_str();
  app.add_option("--body-timeout", v.body_timeout_s, "Time to send a request's body, s")
      ->check(kSeconds)
      ->capture_default_str();
  app.add_option("--write-timeout", v.write_timeout_s, "Time for the client to take an answer, s")
      ->check(kSeconds)
      ->capture_default_str();
  app.add_option("--max-connections", c.max_connections, "Open connections at most")->capture_default_str();
  app.add_option("--max-connections-per-address", c.max_connections_per_address,
                 "Open connections from one IPv4 address or IPv6 /64 at most")
      ->capture_default_str();
  app.add_option("--max-queued", c.max_queued_requests, "Requests waiting for storage at most")
      ->capture_default_str();
  app.add_option("--max-queued-key-checks", c.max_queued_key_checks,
                 "Key log-ins waiting for a worker at most")
      ->capture_default_str();
  app.add_option("--log-level", c.log_level, "trace, debug, info, warn, error, critical or off")
      ->capture_default_str();
}

// Overwrites all five durations in c, whatever they held before, so a caller that sets them
// directly in Config loses those values here.
void ApplyOptions(Config& c, const OptionValues& v) {
  // NaN passes a range check; it becomes 0, which the server refuses to start with.
  auto ms = [](double s) {
    // The fraction of a millisecond is cut off: 2.5 gives 2500 and 0.0015 gives 1. The bounds are
    // tested before the cast because converting an out-of-range double to an integer is undefined;
    // they also cover values that were set in code and never passed the parser's checks.
    return std::chrono::milliseconds(s >= 0.001 && s <= 1e9 ? static_cast<long long>(s * 1000.0) : 0);
  };
  // An option that was not given still arrives with its OptionValues default, so here 3 seconds
  // become 3000 ms.
  c.first_byte_timeout = ms(v.first_byte_timeout_s);
  c.session_prune_interval = ms(v.prune_interval_s);
  c.header_timeout = ms(v.header_timeout_s);
  c.body_timeout = ms(v.body_timeout_s);
  c.write_timeout = ms(v.write_timeout_s);
}

}  // namespace tazo::server
