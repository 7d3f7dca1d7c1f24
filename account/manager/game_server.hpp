#pragma once
// The game server's wire protocol: the five request forms (fields in wire order), the
// success test of a status, and the reading of an answer body.
#include "account/records/records.hpp"
#include "platform/web/web_request.hpp"

#include <string>
#include <string_view>

namespace tazo {

// Success is HTTP 200 or 201; everything else, no answer included, is a failure.
inline bool IsSuccessStatus(long status) { return status == 200 || status == 201; }

// The endpoint of every request: the live AccountManager's href (empty without one).
std::string GameServerEndpoint();

// "10002": cid, email, version, token (the games-services ID token).
web::WWWForm LoginWithGoogleForm(const PlayerDetailInformation& pDetail, const std::string& version);
// "40001": cid, email, version, key.
web::WWWForm LoginNonGoogleForm(const PlayerDetailInformation& pDetail, const std::string& version);
// "10003": cid, token, version.
web::WWWForm MarkerRequestForm(const NString& accessToken, const std::string& version);
// "20001" of a scanned medallion: cid, token, marker_id (the full marker name), version.
web::WWWForm ScanUnlockForm(const NString& accessToken, const std::string& markerName,
                            const std::string& version);
// "20001" by number: cid, token, version, marker_id (decimal).
web::WWWForm UnlockByNumberForm(const NString& accessToken, int markerId, const std::string& version);

// What an answer to a scan unlock means for the unlock outbox.
enum class UnlockOutcome {
  Acknowledged,     // a success status with "10003": the server has it (also when it had it before)
  UnknownMarker,    // refused with "20002": no later attempt can succeed
  NotAcknowledged,  // any other answer: try again after the next log-in
  NoAnswer,         // nothing came back (status 0)
};
UnlockOutcome ClassifyUnlockAnswer(long status, std::string_view body);

// Reads an answer body as a LoginRespon. Throws json::JsonError whose text names the place
// and the problem but never quotes the body.
JsonRespon::LoginRespon ReadLoginRespon(std::string_view body);

}  // namespace tazo
