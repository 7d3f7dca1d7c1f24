#pragma once
// The remote mode of the client: accounts registered with a sign-in issuer and ID tokens
// fetched from it (see client.hpp).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gamesvc/client.hpp"

namespace gamesvc::detail {

struct State;

struct RemoteAccount {
  Profile profile;     // subject empty until registered
  std::string secret;  // empty until registered
  std::int64_t created_ms = 0;
};

// The accounts of this device (one issuer per data folder), in the order added. Throws
// gamesvc::Error while the file is damaged (it is left as it is).
std::vector<RemoteAccount> read_remote_accounts(const State& st);
Profile add_remote_account(State& st, const std::string& display_name, const std::string& email);
void authenticate_remote(const std::shared_ptr<State>& st, SignInMode mode, SignInCallback callback);
// Asks for the next token unless a request is on its way or the last one failed just now.
void refresh_remote_token(const std::shared_ptr<State>& st);

}  // namespace gamesvc::detail
