#pragma once
// Result codes of the answers. The app tests only "10003" (accepted) and, in failure
// bodies, the substring "30004" (app version refused); no other code may contain "30004".
// The table is documented in server/README.md.
namespace tazo::server::codes {

struct Code {
  unsigned status;
  const char* code;
};

inline constexpr Code kAccepted{200, "10003"};
inline constexpr Code kVersionRefused{400, "30004"};
inline constexpr Code kIdTokenRefused{401, "30001"};
inline constexpr Code kLoginKeyRefused{401, "30002"};
inline constexpr Code kAccessTokenRefused{401, "30003"};
inline constexpr Code kUnknownMarker{400, "20002"};
inline constexpr Code kMalformed{400, "40000"};
inline constexpr Code kUnknownCid{400, "40002"};
inline constexpr Code kNotFound{404, "40004"};
inline constexpr Code kMethod{405, "40005"};
inline constexpr Code kBodyTooLarge{413, "40013"};
inline constexpr Code kMediaType{415, "40015"};
inline constexpr Code kThrottled{429, "40029"};
inline constexpr Code kHeadersTooLarge{431, "40031"};
inline constexpr Code kInternal{500, "50000"};
inline constexpr Code kBusy{503, "50003"};

}  // namespace tazo::server::codes
