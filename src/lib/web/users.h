// The basic-auth users of the web configuration file and their bcrypt hashes:
// which names and hashes are taken, and the cost that a check may take.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace web {

// True for a bcrypt hash that crypt(3) takes: $2a$, $2b$ or $2y$, a cost of
// 04 to 31, then 53 characters of salt and digest.
bool IsBcryptHash(std::string_view hash);

// The cost of a hash that IsBcryptHash takes: bcrypt runs 2^cost rounds.
int BcryptCost(std::string_view hash);

// The highest cost that a file's hash may have. Each step doubles the time
// of a check, and checks that the cache cannot answer run one at a time: on
// a current core cost 10 (the usual) takes about 60 ms, 18 about 15 s and 31
// more than a day. Files of the exporters' ecosystem use up to 18.
inline constexpr int kMaxBcryptCost = 18;

// Checks users (name to bcrypt hash): a name that basic authentication can
// carry, a bcrypt hash, a cost within the cap. The error names the user.
base::Error CheckUsers(const std::map<std::string, std::string>& users);

}  // namespace web
