// `tazo play`: the app's main job, the headless player (app/player).
#include "app/command_registry.hpp"
#include "app/commands/program_commands.hpp"
#include "app/player/player.hpp"
#include "app/player/verbs.hpp"
#include "platform/ar/image_recognition.hpp"
#include "platform/vision/image_recognition.hpp"

#include <iostream>
#include <memory>
#include <sstream>

// Binds the command-line options to one shared record and, once parsing is done, settles how they
// affect each other before handing over to the player. The callback takes one of three paths:
// preparing the data folder, free play in a window, or running a script or terminal session.
// Whichever path runs, its status becomes the exit code.
TAZO_COMMAND("play", [](CLI::App& root, int& exit_code) {
  auto* cmd = root.add_subcommand(tazo::app::kPlayCommand.name, tazo::app::kPlayCommand.description);
  // CLI11 keeps references to these fields and writes them during parsing, after this function has
  // returned. The callback's copies of the two pointers keep the targets alive until then.
  auto o = std::make_shared<tazo::player::PlayerOptions>();
  auto init = std::make_shared<bool>(false);
  cmd->add_option("script", o->script_path, "Session script (default: the shipped session)");
  cmd->add_option("--server", o->server_url, "Use this game server instead of the embedded one");
  cmd->add_option("--issuer", o->issuer_url,
                  "Sign in through this sign-in issuer (tazo-server --sign-in-dir) as the browser app does; "
                  "\"self\": the game server's own (the embedded server then runs one)");
  cmd->add_option("--data", o->data_dir, "Data folder (default: per user)");
  cmd->add_flag("--fresh", o->fresh, "Use a new temporary data folder");
  cmd->add_flag("--init", *init,
                "Make the data folder's games-services account and key pair, print the public key's path "
                "and stop");
  cmd->add_flag("--interactive", o->interactive,
                "Read commands from the terminal; print the screen after each");
  cmd->add_flag("--json", o->json, "Write the transcript as JSON lines (always complete)");
  cmd->add_flag("--full-log", o->full_log, "Text transcript: fold no repeated line and cut no long step");
  cmd->add_flag("--realtime", o->realtime, "Pace the frames at 60 per second");
  // capture_default_str puts the field's present value in the help text, so the help follows
  // whatever account PlayerOptions starts with.
  cmd->add_option("--account", o->account_email,
                  "E-mail of the local games-services account that signs in (added to the data folder if "
                  "missing)")
      ->capture_default_str();
  cmd->add_option("--app-version", o->version, "The app's version text (default: the build's)");
  cmd->add_option(
      "--assets", o->assets_dir,
      "Packed assets folder: content pack, pictures, tracker data, sessions (default: the build's)");
  cmd->add_option("--max-app-time", o->max_app_seconds,
                  "App time a scripted session may run, seconds (0: no limit; default 3600, none with "
                  "--interactive)")
      ->check(CLI::Range(0.0, 1e7));
  // Camera 0 is a valid choice, so the callback tests for zero or above; this range check stops a
  // negative number from being typed.
  cmd->add_option("--camera", o->camera,
                  "Use the machine's camera N as the device camera, pictures recognised in its frames "
                  "(implies --realtime)")
      ->check(CLI::Range(0, 1000));
  cmd->add_option("--screenshots", o->pictures.screenshots_dir,
                  "Write a PNG of the screen after every step into DIR, and DIR/report.html listing each "
                  "command, its log lines and its picture (needs an EGL display: Mesa's llvmpipe will do)");
  cmd->add_option("--picture-width", o->pictures.width, "Width of the pictures in pixels (default 540)")
      ->check(CLI::Range(64, 2160));
  cmd->add_flag("--window", o->window,
                "Show the app in a window, in real time: the mouse is the finger, Escape the back key, the "
                "wheel a pinch; without a SCRIPT the app is yours to play, with one it runs the script first");
  cmd->footer(tazo::player::ScriptHelpText());
  cmd->callback([&exit_code, o, init, cmd] {
    // Tested first, so --init combined with a script or --window prepares the folder and starts no
    // session.
    if (*init) {
      exit_code = tazo::player::InitDataFolder(*o, std::cout);
      return;
    }
    // A live camera runs in real time; the virtual clock must not race ahead of it. So does
    // a person at a window.
    if (o->camera >= 0 || o->window) o->realtime = true;
    // Photos, videos and the machine's cameras reach the AR layer through its recognition seam.
    ar::set_image_recognition(vision::MakeImageRecognition());
    // Free play runs a script holding only "start". Zero lifts the app time limit, and here it
    // replaces even a --max-app-time given by the user. The empty stream stands in for the
    // terminal, so typed commands are not read on this path.
    if (o->window && o->script_path.empty()) {
      o->max_app_seconds = 0;
      std::istringstream none;
      exit_code = tazo::player::RunPlayerScript(*o, "start\n", std::cout, none);
      return;
    }
    // A person at the terminal bounds an interactive session.
    if (o->interactive && cmd->count("--max-app-time") == 0) o->max_app_seconds = 0;
    // The limit was lifted just above only if --max-app-time was not given: --interactive alone
    // runs unbounded, while --interactive --max-app-time 60 keeps its 60 seconds. A window opened
    // with a script also arrives here.
    exit_code = tazo::player::RunPlayer(*o, std::cout, std::cin);
  });
});
