/*
 * Compiles the C# sources into a cache folder named after a hash of their text, then runs the
 * program found there under mono. Get builds at most one instance per process, and Build returns
 * early when the folder already holds the program. Compiler and program runs alike go through
 * ShellQuote and RunCommand, so a failure can be reported with what the command printed.
 */
#include "testing/mono_fixture.hpp"

#include "account/records/extension_methodes.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#ifndef TAZO_MONO_FIXTURE_SOURCES
#error "TAZO_MONO_FIXTURE_SOURCES must name the folder of the C# fixture"
#endif
#ifndef TAZO_MONO_FIXTURE_CACHE
#error "TAZO_MONO_FIXTURE_CACHE must name a build folder"
#endif

namespace fs = std::filesystem;

namespace tazo::testing {

// Inside single quotes the shell expands nothing. A quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int RunCommand(const std::string& command, std::string* output) {
  // In a line of several commands joined by ";" the redirect covers the last one only.
  std::string line = command + " 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // Comes after the pipe is read to its end; closing it earlier would lose output and could kill
  // the child with SIGPIPE.
  int status = ::pclose(pipe);
  if (output != nullptr) *output = std::move(out);
  // A child ended by a signal has no exit status and is reported as 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

namespace {

// A file that cannot be opened gives an empty string, which Build takes as missing.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// "Name, Version=1.2.3.4, ..." -> {"Name", "1.2.3.4"}
std::pair<std::string, std::string> AssemblyIdentity(std::string_view display) {
  std::string name(display.substr(0, display.find(',')));
  std::string version = "0.0.0.0";
  if (auto v = display.find("Version="); v != std::string_view::npos) {
    auto rest = display.substr(v + 8);
    version = std::string(rest.substr(0, rest.find(',')));
  }
  return {name, version};
}

std::string Build() {
  const fs::path src = TAZO_MONO_FIXTURE_SOURCES;
  // The DLL gets its name and version from this constant, so changing it leads to a new build.
  const auto [assembly, version] = AssemblyIdentity(kRecordsLibraryName);
  const std::string records = ReadText(src / "Records.cs");
  const std::string fixture = ReadText(src / "Fixture.cs");
  if (records.empty() || fixture.empty())
    throw std::runtime_error("C# fixture sources missing in " + src.string());
  const std::string info = "[assembly: System.Reflection.AssemblyVersion(\"" + version + "\")]\n";
  std::ostringstream key;
  // The compiler flags are not part of the hash; after changing them, delete the cached folder by
  // hand.
  key << std::hex << std::hash<std::string>{}(records + fixture + info + assembly);
  const fs::path dir = fs::path(TAZO_MONO_FIXTURE_CACHE) / ("mono-fixture-" + key.str());
  if (fs::exists(dir / "Fixture.exe")) return dir.string();

  // Build beside the final folder and rename into place, so that test processes running in
  // parallel never see a half-built fixture.
  const fs::path tmp = fs::path(TAZO_MONO_FIXTURE_CACHE) / ("mono-fixture-tmp-" + std::to_string(::getpid()));
  // An earlier process with the same pid may have left this folder behind.
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  std::ofstream(tmp / "AssemblyInfo.cs") << info;
  std::string out;
  // The library comes first, as the program is compiled with a reference to it.
  std::string lib = "mcs -nologo -target:library -out:" + ShellQuote((tmp / (assembly + ".dll")).string()) +
                    " " + ShellQuote((src / "Records.cs").string()) + " " +
                    ShellQuote((tmp / "AssemblyInfo.cs").string());
  if (RunCommand(lib, &out) != 0) throw std::runtime_error("mcs failed on Records.cs:\n" + out);
  std::string exe = "mcs -nologo -out:" + ShellQuote((tmp / "Fixture.exe").string()) +
                    " -r:" + ShellQuote((tmp / (assembly + ".dll")).string()) + " " +
                    ShellQuote((src / "Fixture.cs").string());
  if (RunCommand(exe, &out) != 0) throw std::runtime_error("mcs failed on Fixture.cs:\n" + out);
  std::error_code ec;
  // A rename onto a folder that is not empty fails, which leaves the other process's build in
  // place. The check below also catches a rename that failed for some other reason.
  fs::rename(tmp, dir, ec);
  if (ec) fs::remove_all(tmp);  // another process got there first
  if (!fs::exists(dir / "Fixture.exe"))
    throw std::runtime_error("fixture build left no " + (dir / "Fixture.exe").string());
  return dir.string();
}

}  // namespace

const MonoFixture& MonoFixture::Get() {
  static std::once_flag once;
  static std::unique_ptr<MonoFixture> instance;
  // If Build throws, the flag stays unset and the next Get tries again.
  std::call_once(once, [] { instance.reset(new MonoFixture(Build())); });
  return *instance;
}

int MonoFixture::run(const std::vector<std::string>& args, std::string* output) const {
  std::string cmd = "mono " + ShellQuote(dir_ + "/Fixture.exe");
  for (const auto& a : args) cmd += " " + ShellQuote(a);
  return RunCommand(cmd, output);
}

}  // namespace tazo::testing
