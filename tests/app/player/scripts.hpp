#pragma once
// Script fragments the player's tests share.

namespace tazo::testing {

// Up to the scan scene with the common group's tracker data loaded.
inline constexpr const char* kToScanScene =
    "start\n"
    "expect scene MainMenu within 20\n"
    "wait 3\n"
    "press ScanButton\n"
    "wait 1.5\n"
    "press RarityCommon\n"
    "expect log \"Load Marker Selesai\" within 10\n";

}  // namespace tazo::testing
