// Tracker data files, recorded sessions, content packs, game-server answers and session
// scripts: each must end in its own error type or a value, never a crash or a hang.
#include "account/manager/game_server.hpp"
#include "app/player/session_script.hpp"
#include "content/content_pack.hpp"
#include "platform/ar/recorded_session.hpp"
#include "platform/engine/log.hpp"
#include "platform/json/json.hpp"
#include "platform/trackerdata/tracker_data.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (engine::set_console_log(false), true);
  (void)quiet;
  if (size < 1) return 0;
  const std::uint8_t which = data[0] % 5;
  std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data + 1), size - 1);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (which) {
      case 0: (void)trackerdata::ParseTrackerData(bytes); break;
      case 1: (void)ar::ParseRecordedSession(text, "fuzz"); break;
      case 2: (void)tazo::content::ParseContentPack(text, "fuzz"); break;
      case 3: (void)tazo::ReadLoginRespon(text); break;
      case 4: (void)tazo::player::ParseScript(text); break;
    }
  } catch (const trackerdata::TrackerDataError&) {
  } catch (const ar::SessionError&) {
  } catch (const tazo::content::ContentError&) {
  } catch (const json::JsonError&) {
  } catch (const tazo::player::ScriptError&) {}
  return 0;
}
