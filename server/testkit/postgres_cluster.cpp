/*
 * Creates, queries and removes throwaway PostgreSQL clusters by running initdb and pg_ctl as child
 * processes and talking to the server through libpq. Starting one makes a folder, initialises it,
 * appends settings, launches the server and may leave a watchdog shell reading from a pipe. An
 * ownership flag decides who cleans up: stop() acts once for a started cluster and not at all for
 * an attached or detached one.
 */
#include "server/testkit/postgres_cluster.hpp"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tazo::server::testkit {

namespace fs = std::filesystem;

namespace {

// Who runs the PostgreSQL programs: this process's own user, or "nobody" when it is root.
struct Identity {
  bool drop = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The password database is read here, in the parent, because getpwnam is not safe between fork and
// exec in a process with threads.
Identity RunIdentity() {
  Identity id;
  if (::geteuid() != 0) return id;
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr)
    throw std::runtime_error("postgres cluster: running as root and there is no user nobody");
  id.drop = true;
  id.uid = pw->pw_uid;
  id.gid = pw->pw_gid;
  return id;
}

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Everything the child needs is made before fork, so that the child (of a process that may
// run threads) only calls what is safe there.
struct ChildPlan {
  std::vector<std::string> args;
  // Filled by Launch with pointers into args and ended by a null; changing args afterwards would
  // leave them dangling, and a plan serves one launch.
  std::vector<char*> argv;
  std::string log;
  std::string cwd;
  Identity id;
  int stdin_fd = -1;
};

// Returns the pid in the parent, or -1 when fork fails. The child leaves only by exec or _exit:
// 126 means its identity or working folder could not be set, 127 that the program could not be
// executed.
pid_t Launch(ChildPlan& plan) {
  for (auto& a : plan.args) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Opened before the identity is dropped, so the log may be a file that the user nobody could not
  // open.
  int out = ::open(plan.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  int in = plan.stdin_fd >= 0 ? plan.stdin_fd : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in >= 0) ::dup2(in, 0);
  if (plan.id.drop) {
    // Groups and gid go first: after setuid the process no longer has the right to change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(plan.id.gid) != 0 || ::setuid(plan.id.uid) != 0) _exit(126);
  }
  if (::chdir(plan.cwd.c_str()) != 0) _exit(126);
  ::execv(plan.argv[0], plan.argv.data());
  _exit(127);
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Run(std::vector<std::string> args, const std::string& log, const std::string& cwd, const Identity& id) {
  ChildPlan plan{std::move(args), {}, log, cwd, id, -1};
  pid_t pid = Launch(plan);
  if (pid < 0) return -1;
  return Wait(pid);
}

std::string Encode(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Also used on half-made clusters: without a postmaster.pid only the folder is removed. Immediate
// mode skips the orderly shutdown, which costs nothing as the data is deleted next.
void StopIn(const std::string& folder, const Identity& id) {
  std::string bin = PostgresBinFolder();
  if (!bin.empty() && fs::exists(fs::path(folder) / "data" / "postmaster.pid")) {
    Run({bin + "/pg_ctl", "-D", folder + "/data", "-m", "immediate", "-w", "-t", "30", "-s", "stop"},
        "/dev/null", "/", id);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

std::string PostgresBinFolder() {
  if (const char* env = std::getenv("TAZO_POSTGRES_BIN"); env != nullptr && *env != '\0') return env;
  std::string best;
  int best_version = -1;
  std::error_code ec;
  // With the error code a missing directory yields no entries instead of an exception, and the
  // result stays empty.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!fs::exists(entry.path() / "bin" / "initdb")) continue;
    // Compared as numbers, because as text "9" would beat "15".
    int version = std::stoi(name);
    if (version > best_version) {
      best_version = version;
      best = (entry.path() / "bin").string();
    }
  }
  return best;
}

PostgresCluster::PostgresCluster(std::string folder, bool owned)
    : folder_(std::move(folder)), owned_(owned) {}

std::unique_ptr<PostgresCluster> PostgresCluster::Start(const PostgresClusterOptions& options) {
  const std::string bin = PostgresBinFolder();
  if (bin.empty()) {
    throw std::runtime_error(
        "postgres cluster: no PostgreSQL programs in /usr/lib/postgresql/N/bin (install postgresql-15, or "
        "set "
        "TAZO_POSTGRES_BIN)");
  }
  const Identity id = RunIdentity();
  fs::path parent =
      options.parent_folder.empty() ? fs::temp_directory_path() : fs::path(options.parent_folder);
  std::string tmpl = (parent / "tazo-pg-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("postgres cluster: cannot make a folder in " + parent.string());
  const std::string folder = tmpl;
  // The server's socket lives in the folder: its path must fit a unix socket address.
  if (folder.size() + sizeof("/.s.PGSQL.5432") > 100) {
    // With 15 bytes counted for the socket name, 85 characters is the longest folder accepted; 86
    // makes 101. No cluster object exists yet, so the folder is removed by hand.
    fs::remove_all(folder);
    throw std::runtime_error("postgres cluster: the folder path is too long for a unix socket: " + folder);
  }
  // mkdtemp makes the folder accessible to its owner alone, and initdb and postgres will run as
  // nobody.
  if (id.drop && ::chown(folder.c_str(), id.uid, id.gid) != 0) {
    fs::remove_all(folder);
    throw std::runtime_error("postgres cluster: cannot hand " + folder + " to nobody");
  }
  std::unique_ptr<PostgresCluster> cluster(new PostgresCluster(folder, true));

  const std::string log = folder + "/commands.log";
  const std::string data = folder + "/data";
  int rc = Run(
      {bin + "/initdb", "-D", data, "-U", "tazo", "-A", "trust", "-E", "UTF8", "--no-locale", "--no-sync"},
      log, folder, id);
  if (rc != 0) {
    std::string out = ReadText(log);
    StopIn(folder, id);
    cluster->owned_ = false;
    throw std::runtime_error("postgres cluster: initdb failed: " + out);
  }
  {
    std::ofstream conf(data + "/postgresql.conf", std::ios::app);
    conf << "\n# tazo test cluster\n"
         << "listen_addresses = ''\n"
         << "unix_socket_directories = '" << folder << "'\n"
         << "max_connections = 400\n"
         << "fsync = " << (options.durable ? "on" : "off") << "\n"
         << "full_page_writes = " << (options.durable ? "on" : "off") << "\n"
         << "synchronous_commit = on\n";
    // Tests that provoke a deadlock need not wait the default second for its detection.
    if (!options.durable) conf << "deadlock_timeout = 100ms\n";
    // Written last, since PostgreSQL takes the last value of a repeated setting: a caller's line
    // overrides those above.
    for (const auto& line : options.settings) conf << line << "\n";
  }
  rc = Run({bin + "/pg_ctl", "-D", data, "-l", folder + "/postgres.log", "-w", "-t", "60", "-s", "start"},
           log, folder, id);
  if (rc != 0) {
    std::string out = ReadText(log) + ReadText(folder + "/postgres.log");
    StopIn(folder, id);
    cluster->owned_ = false;
    throw std::runtime_error("postgres cluster: postgres did not start: " + out);
  }

  // A watchdog stops and removes the cluster once this process is gone, however it ends:
  // it waits for the end of a pipe whose other end only this process holds.
  int fds[2];
  // Close-on-exec keeps the write end out of the shell and of programs started later; a copy held
  // there would hide the end of this process. If the pipe cannot be made, the cluster runs without
  // a watchdog.
  if (options.stop_with_process && ::pipe2(fds, O_CLOEXEC) == 0) {
    // The program folder and the cluster folder are passed as $0 and $1, so their characters need
    // no quoting in the script.
    ChildPlan plan{{"/bin/sh", "-c",
                    "read _; \"$0/pg_ctl\" -D \"$1/data\" -m immediate -w -t 30 -s stop >/dev/null 2>&1; "
                    "rm -rf \"$1\"",
                    bin, folder},
                   {},
                   "/dev/null",
                   "/",
                   id,
                   fds[0]};
    pid_t pid = Launch(plan);
    ::close(fds[0]);
    if (pid > 0) {
      cluster->watchdog_pipe_ = fds[1];
      cluster->watchdog_pid_ = pid;
    } else {
      ::close(fds[1]);
    }
  }
  return cluster;
}

std::unique_ptr<PostgresCluster> PostgresCluster::Attach(const std::string& folder) {
  if (!fs::exists(fs::path(folder) / "data" / "postmaster.pid")) {
    throw std::runtime_error("postgres cluster: no running cluster in " + folder);
  }
  return std::unique_ptr<PostgresCluster>(new PostgresCluster(folder, false));
}

void PostgresCluster::StopFolder(const std::string& folder) { StopIn(folder, RunIdentity()); }

PostgresCluster::~PostgresCluster() { stop(); }

void PostgresCluster::stop() {
  if (!owned_) return;
  owned_ = false;
  if (watchdog_pid_ > 0) {
    // Closing the pipe is the watchdog's signal; it stops the cluster and removes it.
    ::close(watchdog_pipe_);
    Wait(watchdog_pid_);
    watchdog_pid_ = -1;
  }
  // Does the whole work when there is no watchdog, and otherwise removes what the watchdog could
  // not.
  StopIn(folder_, RunIdentity());
}

std::string PostgresCluster::uri(const std::string& database) const {
  return "postgresql:///" + Encode(database) + "?host=" + Encode(folder_) + "&user=tazo";
}

// Process id and counter make names such as t4711_1 and t4711_2. template0 accepts no connections,
// so a session elsewhere cannot block the copy.
std::string PostgresCluster::create_database() {
  std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++next_database_);
  query("postgres", "CREATE DATABASE " + name + " TEMPLATE template0");
  return name;
}

void PostgresCluster::drop_database(const std::string& name) {
  query("postgres", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

std::string PostgresCluster::query(const std::string& database, const std::string& sql) const {
  std::string conninfo = uri(database) + "&connect_timeout=10";
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::string what = PQerrorMessage(c);
    PQfinish(c);
    throw std::runtime_error("postgres cluster: cannot connect: " + what);
  }
  PGresult* r = PQexec(c, sql.c_str());
  ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    std::string what = PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
    throw std::runtime_error("postgres cluster: " + sql + ": " + what);
  }
  std::string out;
  // Commands without rows, such as CREATE DATABASE, leave the result empty, and so does a NULL
  // value.
  if (st == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0) out = PQgetvalue(r, 0, 0);
  PQclear(r);
  PQfinish(c);
  return out;
}

}  // namespace tazo::server::testkit
