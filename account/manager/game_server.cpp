/*
 * Talks to the game server: builds the request forms, posts them to the endpoint the live
 * AccountManager holds, and turns the answers into player records or outbox outcomes.
 * LoginWithGoogle, LoginNonGoogle and UnlockMarker build a form from their own copy of the record,
 * then hand both to PostLogin or PostUnlock, which wait for the answer and complete with the copy.
 * AccountManager posts the marker request and the outbox resends itself and takes only the forms,
 * the endpoint and the reading of answers from here.
 */
#include "account/manager/game_server.hpp"

#include "account/manager/account_manager.hpp"
#include "account/services/global_google_play.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/log.hpp"
#include "platform/json/json.hpp"

#include <initializer_list>
#include <string>
#include <utility>

namespace tazo {

namespace {

// A value that is not set is sent as an empty string, so a form carries the same fields whatever
// the record holds.
std::string Text(const NString& s) { return s.value_or(std::string()); }

// The fields in the order the game server's protocol lists them.
web::WWWForm Form(std::initializer_list<std::pair<const char*, std::string>> fields) {
  web::WWWForm form;
  for (const auto& [name, value] : fields) form.AddField(name, value);
  return form;
}

// On success the answer replaces userDetail as a whole and googleName stays as the caller sent it.
// On failure userDetail stays and googleName carries the error, which LoginToServer compares with
// these exact strings.
engine::Async<PlayerDetailInformation> PostLogin(PlayerDetailInformation copy, web::WWWForm form) {
  auto request = web::WebRequest::Post(GameServerEndpoint(), std::move(form));
  co_await request->Send();
  if (IsSuccessStatus(request->responseCode())) {
    copy.userDetail = ReadLoginRespon(request->text()).data;
  } else {
    // The raw text is searched, not parsed, so a failure body need not be JSON: {"code":"30004"}
    // gives "InvalidVersion", an empty body gives "ERROR".
    copy.googleName = request->text().find("30004") != std::string::npos ? "InvalidVersion" : "ERROR";
  }
  request->Dispose();
  co_return copy;
}

engine::Async<PlayerDetailInformation> PostUnlock(PlayerDetailInformation copy, web::WWWForm form) {
  auto request = web::WebRequest::Post(GameServerEndpoint(), std::move(form));
  co_await request->Send();
  if (IsSuccessStatus(request->responseCode())) {
    // The answer overwrites the whole of userDetail, so the token is taken out first and put back
    // afterwards.
    NString token = copy.userDetail.access_token;
    copy.userDetail = ReadLoginRespon(request->text()).data;
    copy.userDetail.access_token = std::move(token);
  } else {
    engine::log_info("ERROR! PLEASE CHECK DATA! WHEN UNLOCK MARKER");
  }
  request->Dispose();
  co_return copy;
}

const std::string& Version() { return engine::Engine::current().version(); }

}  // namespace

std::string GameServerEndpoint() {
  if (AccountManager* am = AccountManager::instance.get()) return am->href;
  engine::log_warning("No AccountManager holds the game server's address");
  return {};
}

web::WWWForm LoginWithGoogleForm(const PlayerDetailInformation& pDetail, const std::string& version) {
  return Form({{"cid", "10002"},
               {"email", Text(pDetail.userDetail.email)},
               {"version", version},
               {"token", Text(pDetail.userDetail.googleToken)}});
}

web::WWWForm LoginNonGoogleForm(const PlayerDetailInformation& pDetail, const std::string& version) {
  return Form({{"cid", "40001"},
               {"email", Text(pDetail.userDetail.email)},
               {"version", version},
               {"key", Text(pDetail.userDetail.keyLoginDummy)}});
}

web::WWWForm MarkerRequestForm(const NString& accessToken, const std::string& version) {
  return Form({{"cid", "10003"}, {"token", Text(accessToken)}, {"version", version}});
}

web::WWWForm ScanUnlockForm(const NString& accessToken, const std::string& markerName,
                            const std::string& version) {
  return Form(
      {{"cid", "20001"}, {"token", Text(accessToken)}, {"marker_id", markerName}, {"version", version}});
}

web::WWWForm UnlockByNumberForm(const NString& accessToken, int markerId, const std::string& version) {
  return Form({{"cid", "20001"},
               {"token", Text(accessToken)},
               {"version", version},
               {"marker_id", std::to_string(markerId)}});
}

UnlockOutcome ClassifyUnlockAnswer(long status, std::string_view body) {
  if (status == 0) return UnlockOutcome::NoAnswer;
  NString code;
  // An unreadable body counts as not acknowledged, so the unlock stays in the outbox; if the error
  // went on, it would end GetUnlockedMarker before it asks for the collection.
  try {
    code = ReadLoginRespon(body).code;
  } catch (const json::JsonError&) {
    return UnlockOutcome::NotAcknowledged;
  }
  // The status decides how a code is read: 200 with "20002" is NotAcknowledged, 404 with "20002"
  // is UnknownMarker. A missing code equals neither string and so gives NotAcknowledged.
  if (IsSuccessStatus(status))
    return code == "10003" ? UnlockOutcome::Acknowledged : UnlockOutcome::NotAcknowledged;
  return code == "20002" ? UnlockOutcome::UnknownMarker : UnlockOutcome::NotAcknowledged;
}

JsonRespon::LoginRespon ReadLoginRespon(std::string_view body) {
  try {
    return json::from_json<JsonRespon::LoginRespon>(body);
  } catch (const json::JsonError& e) {
    // The parser's own text quotes what it last read; keep the body out of every message.
    if (e.path().empty()) throw json::JsonError("", "the answer is not valid JSON");
    throw;
  }
}

// The service record's game-server operations. Each takes its own copy of the player record
// (by value) and completes with it; the record itself is not touched after the call returns.
engine::Async<PlayerDetailInformation> GlobalGooglePlay::LoginWithGoogle(PlayerDetailInformation pDetail) {
  // The form is built in its own statement because pDetail is moved from in the next; as arguments
  // of one call the two could be evaluated in either order.
  web::WWWForm form = LoginWithGoogleForm(pDetail, Version());
  return PostLogin(std::move(pDetail), std::move(form));
}

engine::Async<PlayerDetailInformation> GlobalGooglePlay::LoginNonGoogle(PlayerDetailInformation pDetail) {
  web::WWWForm form = LoginNonGoogleForm(pDetail, Version());
  return PostLogin(std::move(pDetail), std::move(form));
}

engine::Async<PlayerDetailInformation> GlobalGooglePlay::UnlockMarker(PlayerDetailInformation pDetail,
                                                                      int markerId) {
  web::WWWForm form = UnlockByNumberForm(pDetail.userDetail.access_token, markerId, Version());
  return PostUnlock(std::move(pDetail), std::move(form));
}

}  // namespace tazo
