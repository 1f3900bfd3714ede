// What the application hands the engine of a Facebook session: the login needs the access
// token and the address; linking the account as a service needs the user id, the user name
// (when known) and the access token. The access token is a secret: the engine never logs it.
#pragma once

#include <optional>
#include <string>

struct FHFacebookCredentials {
  std::string accessToken;
  std::string email;
  std::string userID;
  std::optional<std::string> username;
};
