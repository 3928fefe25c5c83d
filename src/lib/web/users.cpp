/*
 * Vets users by the form of their entries; no password is hashed or compared. CheckUsers stops at
 * the first bad entry and, for each user, checks the name, then the hash through IsBcryptHash, and
 * only then compares the cost that BcryptCost reads from it.
 */
#include "lib/web/users.h"

#include <fmt/format.h>

#include <cctype>

#include "base/quote.h"

namespace web {

bool IsBcryptHash(std::string_view hash) {
  static constexpr std::string_view kAlphabet =
      "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The length test comes first to keep the indexing in bounds: "$2b$12$" is 7 characters, and 53
  // more make 60.
  if (hash.size() != 60 || hash.substr(0, 2) != "$2" || hash[3] != '$' || hash[6] != '$') {
    return false;
  }
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  int cost = BcryptCost(hash);
  // Also refuses a cost that is not two digits, for which BcryptCost gives 0.
  if (cost < 4 || cost > 31) return false;
  return hash.substr(7).find_first_not_of(kAlphabet) == std::string_view::npos;
}

int BcryptCost(std::string_view hash) {
  if (hash.size() < 7 || !std::isdigit(static_cast<unsigned char>(hash[4])) ||
      !std::isdigit(static_cast<unsigned char>(hash[5]))) {
    return 0;
  }
  return (hash[4] - '0') * 10 + (hash[5] - '0');
}

base::Error CheckUsers(const std::map<std::string, std::string>& users) {
  for (const auto& [user, hash] : users) {
    // Basic authentication ends the user name at the first colon.
    if (user.find(':') != std::string::npos) {
      return base::Error(fmt::format(
          "user name {} has a colon, which basic authentication cannot carry", base::Quote(user)));
    }
    if (!IsBcryptHash(hash)) {
      return base::Error(fmt::format(
          "the hash of user {} is not a bcrypt hash ($2a$, $2b$ or $2y$)", base::Quote(user)));
    }
    // Costs 19 to 31 are well-formed, so they pass the test above and get their own message here.
    if (int cost = BcryptCost(hash); cost > kMaxBcryptCost) {
      return base::Error(fmt::format(
          "the hash of user {} has cost {}, above {}, the highest cost taken (each step doubles "
          "the time of a check)",
          base::Quote(user), cost, kMaxBcryptCost));
    }
  }
  return {};
}

}  // namespace web
