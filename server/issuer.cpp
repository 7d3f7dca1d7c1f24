/*
 * Registers player accounts and exchanges an account's subject and secret for a signed ID token. A
 * request is parsed and bounded on the calling thread, then a worker passes it through the
 * throttles, looks up the account under a mutex and answers through the callback. Accounts live in
 * memory with indexes by subject and e-mail, and a registration rewrites their whole file before
 * it is acknowledged. Start-up has a fixed order: settings, folder, folder lock, signing key,
 * accounts. Queued jobs point into the issuer, so it must outlive them.
 */
#include "server/issuer.hpp"

#include "platform/gamesvc/id_token.hpp"
#include "server/crypto.hpp"
#include "server/form.hpp"
#include "server/server.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace tazo::server {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kSecretBytes = 32;
// 256 bits at six bits a character need 42.7 characters, hence 43.
constexpr std::size_t kSecretTextBytes = 43;  // base64url of 32 bytes, unpadded
constexpr std::size_t kSubjectDigits = 21;
constexpr std::size_t kMaxNameBytes = 64;
// Checked against the file's size before the whole file is read into memory.
constexpr std::uintmax_t kMaxAccountsFileBytes = 256u * 1024 * 1024;

constexpr codes::Code kEmailTaken{409, "30005"};

// Holds the digest and not the secret, so a lost secret cannot be shown again.
struct Account {
  std::string subject;
  std::string email;
  std::string name;
  std::string secret_hash;  // SHA-256 of the secret's bytes
  std::int64_t created = 0;
};

// False for an empty string, so callers need no separate test for it.
bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A display name: 1 to 64 bytes of UTF-8 without control characters.
bool PlausibleName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (std::any_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
      }))
    return false;
  return ValidUtf8(name);
}

// Maps each random byte to a digit by its remainder, and a leading 0 to 1 so the number never
// starts with zero: bytes 250, 7, 13 give "173". Uniqueness is left to register_account, which
// draws again on a clash.
std::string NewSubject() {
  std::string raw = RandomBytes(kSubjectDigits);
  std::string s;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    int digit = static_cast<unsigned char>(raw[i]) % 10;
    s.push_back(static_cast<char>('0' + (i == 0 && digit == 0 ? 1 : digit)));
  }
  return s;
}

// The hash of a secret's text, or none when the text is not a secret we hand out.
std::optional<std::string> SecretHash(std::string_view text) {
  // The length is tested before decoding, so oversized text costs nothing. The digest is over the
  // 32 decoded bytes, the same input that register_account hashes.
  if (text.size() != kSecretTextBytes) return std::nullopt;
  auto raw = DecodeBase64Url(text);
  if (!raw || raw->size() != kSecretBytes) return std::nullopt;
  Sha256Digest d = Sha256(*raw);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string Answer(std::string_view code, json data) {
  json answer = {{"code", code}, {"data", std::move(data)}};
  // The replace handler substitutes invalid UTF-8; the default one would throw while the answer is
  // being built.
  return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply Refuse(codes::Code code, const char* tag) {
  return Reply{code.status, Answer(code.code, json::object()), tag};
}

// Reads errno, so call it before anything else can change that value.
[[noreturn]] void Fail(const std::string& what, const fs::path& path) {
  throw StartError(what + " " + path.string() + ": " + std::strerror(errno));
}

// Replaces `path` so that a reader sees the old or the new content, never a mix.
void WriteAtomic(const fs::path& path, const std::string& content) {
  // The temporary file sits beside the target because rename is atomic only within one file
  // system. mkstemp fills in the X characters in place.
  std::string temp = path.string() + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) Fail("cannot create a temporary file beside", path);
  bool ok = ::fchmod(fd, 0600) == 0;
  // write may take part of the data, so the loop goes on from done. An interrupted call is
  // repeated; any other error, or a count of zero, ends the loop as a failure.
  for (std::size_t done = 0; ok && done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // Synced before the rename, otherwise a crash could leave the final name on a file whose data
  // never reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // close stands on the left so that it runs even after an earlier failure.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    // unlink may overwrite errno, which Fail is about to report.
    int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    Fail("cannot write", path);
  }
  // Syncing the folder makes the rename itself last through a power loss. The new content is
  // already in place by now, so a failure here is not reported.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// A missing file means no accounts yet and gives an empty list. An existing file must be valid as
// a whole: one bad entry stops the start, and an empty file counts as damaged because it is not
// JSON.
std::vector<Account> ReadAccounts(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  auto size = fs::file_size(file, ec);
  if (ec || size > kMaxAccountsFileBytes)
    throw StartError("the accounts file " + file.string() + " cannot be read or is too large");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw StartError("cannot read the accounts file " + file.string());
  std::vector<Account> out;
  try {
    json doc = json::parse(text.str());
    std::unordered_map<std::string, int> seen;
    for (const json& a : doc.at("accounts")) {
      Account acc{a.at("subject").get<std::string>(),
                  a.at("email").get<std::string>(),
                  a.at("name").get<std::string>(),
                  {},
                  a.at("created").get<std::int64_t>()};
      auto hash = DecodeBase64Url(a.at("secret_sha256").get<std::string>());
      if (!Digits(acc.subject) || acc.subject.size() > 32 || !PlausibleEmail(acc.email) ||
          !PlausibleName(acc.name) || !hash || hash->size() != 32)
        throw std::runtime_error("an account entry is not valid");
      // One map serves both kinds of key: subjects are all digits, so the "@" prefix keeps e-mails
      // apart from them. The count is 0 at first sight and non-zero on a repeat.
      if (seen[acc.subject]++ || seen["@" + acc.email]++)
        throw std::runtime_error("a subject or e-mail is there twice");
      acc.secret_hash = std::move(*hash);
      out.push_back(std::move(acc));
    }
  } catch (const std::exception& e) {
    // Never rewritten while damaged: the accounts in it would be lost.
    throw StartError("the accounts file " + file.string() + " is damaged (" + e.what() +
                     "); repair or remove it");
  }
  return out;
}

}  // namespace

// Shared by the calling threads and the workers. The order of members matters: settings is
// declared before the throttles because their initialisers read it after s has been moved from.
struct Issuer::Impl {
  IssuerSettings settings;
  WorkerPool& workers;
  std::shared_ptr<spdlog::logger> log;
  fs::path folder;
  int lock_fd = -1;
  // Empty until the Issuer constructor loads the key; token() relies on it being set.
  std::optional<gamesvc::TokenSigner> signer;
  std::string public_pem;
  Throttle token_per_address;
  Throttle token_per_subject;
  Throttle register_per_address;
  std::string dummy_hash;  // compared against when no account has the subject

  mutable std::mutex mutex;  // the accounts and their file
  std::vector<Account> accounts;
  // Positions in accounts, not pointers, so they stay right when the vector reallocates. Nothing
  // that has been indexed is ever removed.
  std::unordered_map<std::string, std::size_t> by_subject, by_email;

  Impl(IssuerSettings s, WorkerPool& w, std::shared_ptr<spdlog::logger> l)
      : settings(std::move(s)),
        workers(w),
        log(std::move(l)),
        token_per_address(settings.token_per_address),
        token_per_subject(settings.token_per_subject),
        register_per_address(settings.register_per_address),
        dummy_hash(RandomBytes(32)) {}

  ~Impl() {
    // Closing the descriptor also releases the folder lock.
    if (lock_fd >= 0) ::close(lock_fd);
  }

  std::int64_t now() const {
    if (settings.clock) return settings.clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  fs::path accounts_file() const { return folder / "accounts.json"; }

  // Writes the whole table, so the cost grows with the number of accounts. register_account calls
  // it with the mutex held, and it throws when the file cannot be replaced.
  void save() const {
    json list = json::array();
    for (const Account& a : accounts) {
      list.push_back({{"subject", a.subject},
                      {"email", a.email},
                      {"name", a.name},
                      {"secret_sha256", EncodeBase64Url(a.secret_hash)},
                      {"created", a.created}});
    }
    WriteAtomic(accounts_file(), json{{"accounts", std::move(list)}}.dump(1) + "\n");
  }

  // Takes a try from both buckets; false with the wait in `retry` when either is empty.
  bool take(Throttle& first, std::string_view a, Throttle* second, std::string_view b, double at,
            double& retry) {
    // An empty first key skips that bucket. When the second bucket refuses, the try taken from the
    // first stays spent.
    if (!a.empty() && !first.take(a, at, &retry)) return false;
    return second == nullptr || second->take(b, at, &retry);
  }

  static Reply Throttled(double wait, const char* tag) {
    Reply r = Refuse(codes::kThrottled, tag);
    // Rounded up so a client does not come back too early, and at least one second: 2.1 becomes 3
    // and 0 becomes 1.
    r.retry_after_seconds = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(wait)));
    return r;
  }

  // Finds the account of `subject` and checks `secret` against it in constant time, with the
  // same work whether the subject is known or not.
  const Account* check(const std::string& subject, const std::string& secret) const {
    // The caller must hold the mutex, and the returned pointer is good only while it does, since a
    // registration may move the accounts.
    auto hash = SecretHash(secret);
    auto it = by_subject.find(subject);
    const Account* acc = it == by_subject.end() ? nullptr : &accounts[it->second];
    // An unknown subject or a malformed secret still goes through the comparison. The tests of
    // hash and acc on the next line keep either case from passing, whatever the comparison says.
    bool match = ConstantTimeEqual(hash.value_or(std::string(32, '\0')), acc ? acc->secret_hash : dummy_hash);
    return match && hash && acc ? acc : nullptr;
  }

  // Two paths: with subject and secret it confirms an existing account, without them it creates
  // one. The two pointers are either both set or both null.
  Reply register_account(const std::string& email, const std::string& name, const std::string* subject,
                         const std::string* secret, const std::string& client) {
    const char* tag = "signin/register";
    double at = static_cast<double>(now());
    double wait = 0;
    if (subject != nullptr) {
      // A device that holds the account's secret proves it again; nothing new is handed out.
      if (!take(token_per_address, client, &token_per_subject, *subject, at, wait)) {
        log->warn("sign-in register refused: too many tries");
        return Throttled(wait, tag);
      }
      std::lock_guard lock(mutex);
      const Account* acc = check(*subject, *secret);
      // A wrong secret, an unknown subject and a different e-mail get the same refusal, so the
      // answer does not tell which one failed.
      if (acc == nullptr || acc->email != email) {
        log->warn("sign-in register refused: wrong secret");
        return Refuse(codes::kLoginKeyRefused, tag);
      }
      // A successful proof gets its tries back, so only failures wear the buckets down.
      if (!client.empty()) token_per_address.give_back(client, at);
      token_per_subject.give_back(*subject, at);
      return Reply{200, Answer(codes::kAccepted.code, {{"subject", acc->subject}, {"secret", ""}}), tag};
    }
    // This try is not given back, so attempts that end in a taken e-mail count as well.
    if (!client.empty() && !register_per_address.take(client, at, &wait)) {
      log->warn("sign-in register refused: too many registrations");
      return Throttled(wait, tag);
    }
    // Held from the e-mail check to the index updates, file write included. Released in between,
    // two requests could both find the same e-mail free.
    std::lock_guard lock(mutex);
    if (by_email.count(email) != 0) {
      log->warn("sign-in register refused: the e-mail has an account");
      return Refuse(kEmailTaken, tag);
    }
    if (accounts.size() >= settings.max_accounts) {
      log->error("sign-in register refused: the account table is full");
      return Refuse(codes::kBusy, tag);
    }
    // The raw secret exists only in this call: its hash is stored, and the text goes out once in
    // the answer.
    std::string raw = RandomBytes(kSecretBytes);
    Sha256Digest d = Sha256(raw);
    Account acc{NewSubject(), email, name, std::string(reinterpret_cast<const char*>(d.data()), d.size()),
                now()};
    while (by_subject.count(acc.subject) != 0) acc.subject = NewSubject();
    // Added before save(), which writes what is in accounts, and taken off again if that fails, so
    // memory and file agree. The indexes are filled after the write and need no undoing.
    accounts.push_back(acc);
    try {
      save();
    } catch (const std::exception&) {
      accounts.pop_back();
      log->error("sign-in register failed: the accounts file cannot be written");
      return Refuse(codes::kInternal, tag);
    }
    by_subject.emplace(acc.subject, accounts.size() - 1);
    by_email.emplace(acc.email, accounts.size() - 1);
    log->info("sign-in: registered an account ({} in all)", accounts.size());
    return Reply{200,
                 Answer(codes::kAccepted.code, {{"subject", acc.subject}, {"secret", EncodeBase64Url(raw)}}),
                 tag};
  }

  // Throttles first, then checks the secret, then signs. Tries are given back once the secret is
  // proved, so a signing failure does not use them up.
  Reply token(const std::string& subject, const std::string& secret, const std::string& client) {
    const char* tag = "signin/token";
    double at = static_cast<double>(now());
    double wait = 0;
    if (!take(token_per_address, client, &token_per_subject, subject, at, wait)) {
      log->warn("sign-in token refused: too many tries");
      return Throttled(wait, tag);
    }
    // Filled with copies under the lock, so the slow signing below runs without holding up other
    // requests.
    gamesvc::TokenClaims claims;
    {
      std::lock_guard lock(mutex);
      const Account* acc = check(subject, secret);
      if (acc == nullptr) {
        log->warn("sign-in token refused: wrong subject or secret");
        return Refuse(codes::kLoginKeyRefused, tag);
      }
      claims.sub = acc->subject;
      claims.email = acc->email;
    }
    if (!client.empty()) token_per_address.give_back(client, at);
    token_per_subject.give_back(subject, at);
    claims.iss = settings.issuer;
    claims.aud = settings.client_id;
    claims.iat = now();
    claims.exp = claims.iat + settings.token_lifetime_seconds;
    try {
      std::string token = signer->mint(claims);
      return Reply{200, Answer(codes::kAccepted.code, {{"id_token", token}, {"expires_at", claims.exp}}),
                   tag};
    } catch (const std::exception&) {
      log->error("sign-in token failed: cannot sign");
      return Refuse(codes::kInternal, tag);
    }
  }
};

// Throws StartError on any failed step. impl_ is already built by then, so its destructor closes
// the lock descriptor if a later step throws.
Issuer::Issuer(IssuerSettings settings, WorkerPool& workers, std::shared_ptr<spdlog::logger> log)
    : impl_(std::make_unique<Impl>(std::move(settings), workers, std::move(log))) {
  Impl& m = *impl_;
  const IssuerSettings& s = m.settings;
  if (s.folder.empty()) throw StartError("the sign-in issuer needs a folder");
  if (s.token_lifetime_seconds < 60 || s.token_lifetime_seconds > 86400)
    throw StartError("the sign-in token lifetime must be 60..86400 s");
  if (s.max_accounts < 1) throw StartError("the sign-in issuer needs room for accounts");
  m.folder = s.folder;
  std::error_code ec;
  fs::create_directories(m.folder, ec);
  if (ec) throw StartError("cannot make the sign-in folder " + m.folder.string() + ": " + ec.message());
  fs::permissions(m.folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  const fs::path lock = m.folder / "lock";
  // The file's existence means nothing; the lock belongs to the open descriptor and ends with it,
  // so a file left by a crash does not block the next start.
  m.lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m.lock_fd < 0) Fail("cannot open", lock);
  // Two servers on one folder would each rewrite the accounts file from their own copy.
  if (::flock(m.lock_fd, LOCK_EX | LOCK_NB) != 0)
    throw StartError("the sign-in folder " + m.folder.string() + " is in use by another server");

  const fs::path priv = m.folder / "private-key.pem";
  struct stat st {};
  // The mask covers the group and other bits: mode 0640 leaves 040 and is refused, 0600 leaves 0.
  // A missing file passes, as the next step can create the key.
  if (::stat(priv.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
    throw StartError("the sign-in private key " + priv.string() + " is readable by others: chmod 600 it");
  try {
    m.signer = gamesvc::TokenSigner::load_or_create(priv, m.folder / "public-key.pem");
    m.public_pem = m.signer->public_key_pem();
  } catch (const std::exception& e) {
    throw StartError(std::string("sign-in key: ") + e.what());
  }
  // Read after the folder lock is held, so no other server can be rewriting the file meanwhile.
  m.accounts = ReadAccounts(m.accounts_file());
  // ReadAccounts has refused duplicates, so each emplace inserts and both indexes cover the whole
  // table.
  for (std::size_t i = 0; i < m.accounts.size(); ++i) {
    m.by_subject.emplace(m.accounts[i].subject, i);
    m.by_email.emplace(m.accounts[i].email, i);
  }
  m.log->info("sign-in issuer in {} (kid {}, {} accounts)", m.folder.string(), m.signer->kid(),
              m.accounts.size());
}

Issuer::~Issuer() = default;

// Set once in the constructor and not changed later, so it is read without the mutex, unlike the
// account count below.
std::string Issuer::public_key_pem() const { return impl_->public_pem; }
const std::string& Issuer::kid() const { return impl_->signer->kid(); }
std::size_t Issuer::accounts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accounts.size();
}

// Any path other than the registration path is treated as a token request, so the caller must
// route only sign-in paths here. done runs on this thread for an early refusal and on a worker
// otherwise.
void Issuer::handle(std::string_view path, std::string_view body, std::string_view client,
                    Service::Done done) {
  const bool reg = path == kRegisterPath;
  const char* tag = reg ? "signin/register" : "signin/token";
  auto form = ParseForm(body, 8);
  if (!form) return done(Refuse(codes::kMalformed, tag));
  auto field = [&](const char* name) { return form->get(name); };
  const std::string* subject = field("subject");
  const std::string* secret = field("secret");
  // Bounded before any work; a subject or secret of another form cannot be an account's.
  if ((subject == nullptr) != (secret == nullptr)) return done(Refuse(codes::kMalformed, tag));
  // The limit of 64 is looser than the 43 characters of a real secret; other lengths up to it pass
  // here and are later refused as a wrong secret, costing a try.
  if (subject != nullptr && (!Digits(*subject) || subject->size() > 32 || secret->size() > 64))
    return done(Refuse(codes::kMalformed, tag));
  if (reg) {
    const std::string* email = field("email");
    const std::string* name = field("name");
    if (email == nullptr || name == nullptr || !PlausibleEmail(*email) || !PlausibleName(*name))
      return done(Refuse(codes::kMalformed, tag));
    // A registration writes the accounts file with a sync: not work for a network thread.
    auto job = [m = impl_.get(), email = *email, name = *name, subject = subject ? *subject : std::string(),
                secret = secret ? *secret : std::string(), proved = subject != nullptr,
                client = std::string(client), done] {
      done(m->register_account(email, name, proved ? &subject : nullptr, proved ? &secret : nullptr, client));
    };
    // The job holds copies because the body and client views may end with this call. done is
    // copied too, so it can still be called here when the pool refuses the job.
    if (!impl_->workers.submit(job)) done(Refuse(codes::kBusy, tag));
    return;
  }
  // The pair test above means that a present subject comes with a secret, so both can be
  // dereferenced below.
  if (subject == nullptr) return done(Refuse(codes::kMalformed, tag));
  // Signing is an RSA private-key operation: a worker's.
  auto job = [m = impl_.get(), subject = *subject, secret = *secret, client = std::string(client), done] {
    done(m->token(subject, secret, client));
  };
  if (!impl_->workers.submit(job)) done(Refuse(codes::kBusy, tag));
}

}  // namespace tazo::server
