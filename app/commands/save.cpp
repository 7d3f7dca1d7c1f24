// `tazo save inspect FILE`: prints a saved game's player record as JSON.
// `tazo save encode FILE.json OUT`: writes a player record given as JSON in the saved game's byte form.
#include "account/records/extension_methodes.hpp"
#include "app/command_registry.hpp"
#include "platform/engine/settings.hpp"
#include "platform/json/json.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// A saved game is a few kilobytes; anything far larger is not one and is not read whole.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

bool ReadAll(const std::string& path, std::string& out) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFileBytes) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return !in.bad();
}

std::size_t CodePoints(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

void Mask(tazo::NString& s) {
  if (s) s = "<" + std::to_string(CodePoints(*s)) + " chars>";
}

int Inspect(const std::string& file, bool show_secrets) {
  std::string bytes;
  if (!ReadAll(file, bytes)) {
    std::cerr << "save inspect: cannot read " << file << " (missing, unreadable or over 64 MiB)\n";
    return 1;
  }
  tazo::PlayerDetailInformation record;
  try {
    std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    record = tazo::ExtensionMethodes::ConvertByte(tazo::PlayerDetailInformation{}, span);
  } catch (const nrbf::Error& e) {
    std::cerr << "save inspect: " << file << ": " << e.what() << "\n";
    return 1;
  }
  if (!show_secrets) {
    // Tokens, the e-mail address and the login key identify the player: lengths only.
    auto& u = record.userDetail;
    Mask(u.email);
    Mask(u.googleToken);
    Mask(u.access_token);
    Mask(u.keyLoginDummy);
  }
  std::cout << json::to_json(record, json::JsonLayout::Indented) << "\n";
  return 0;
}

int Encode(const std::string& json_file, const std::string& out_file, const std::string& library_name) {
  std::string text;
  if (!ReadAll(json_file, text)) {
    std::cerr << "save encode: cannot read " << json_file << " (missing, unreadable or over 64 MiB)\n";
    return 1;
  }
  tazo::PlayerDetailInformation record;
  try {
    record = json::from_json<tazo::PlayerDetailInformation>(text);
  } catch (const json::JsonError& e) {
    std::cerr << "save encode: " << json_file << ": " << e.what() << "\n";
    return 1;
  }
  const nrbf::Bytes bytes = tazo::ExtensionMethodes::SetToByte(record, library_name);
  try {
    // A temporary file of this process beside the target, synced and renamed over it: a failed
    // or interrupted write never leaves half a saved game.
    engine::write_file_atomic(out_file, std::string(bytes.begin(), bytes.end()));
  } catch (const std::exception& e) {
    std::cerr << "save encode: cannot write " << out_file << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

TAZO_COMMAND("save", [](CLI::App& root, int& exit_code) {
  auto* cmd = root.add_subcommand("save", "Read and write the saved game's byte form of the player record");
  cmd->require_subcommand(1);

  struct Options {
    std::string file, json_file, out_file;
    std::string library_name{tazo::kRecordsLibraryName};
    bool show_secrets = false;
  };
  auto opt = std::make_shared<Options>();

  auto* inspect = cmd->add_subcommand("inspect", "Print a saved game's player record as JSON");
  inspect->add_option("FILE", opt->file, "The saved game's bytes")->required();
  inspect->add_flag("--show-secrets", opt->show_secrets,
                    "Print tokens, e-mail and login key instead of their lengths");
  inspect->callback([&exit_code, opt] { exit_code = Inspect(opt->file, opt->show_secrets); });

  auto* encode =
      cmd->add_subcommand("encode", "Write a player record given as JSON in the saved game's byte form");
  encode->add_option("FILE.json", opt->json_file, "The record as JSON (googleName, userDetail)")->required();
  encode->add_option("OUT", opt->out_file, "Where to write the bytes")->required();
  encode->add_option("--library-name", opt->library_name, "The BinaryLibrary name written in the stream");
  encode->callback(
      [&exit_code, opt] { exit_code = Encode(opt->json_file, opt->out_file, opt->library_name); });
});
