#pragma once
// Commands that are programs of their own beside `tazo`: they need libraries that the other
// commands do not (the recogniser's OpenCV; the whole app with its web client and database),
// and a program loads every library it links at each start. `tazo` lists them in its help
// and starts the program in its place, with the same arguments.
namespace tazo::app {

struct ProgramCommand {
  const char* name;
  const char* program;  // the file beside `tazo`
  const char* description;
};

inline constexpr ProgramCommand kPlayCommand{
    "play", "tazo-play", "Run the app headless against a game server, driven by a session script"};
inline constexpr ProgramCommand kRenderCommand{
    "render", "tazo-play", "Draw one named state of the app (or the end of a session script) to a PNG"};
inline constexpr ProgramCommand kTrackerCommand{"tracker", "tazo-tracker",
                                                "Tracker data of medallion pictures: build and check"};

}  // namespace tazo::app
