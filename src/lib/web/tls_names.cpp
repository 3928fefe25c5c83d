#include "lib/web/tls_names.h"

#include <array>
#include <cstddef>

namespace web {
namespace {

template <class T>
struct Name {
  std::string_view name;
  T value;
};

// Older spellings go last: a refusal offers all but the last.
constexpr std::array<Name<ClientAuth>, 6> kClientAuths{{
    {"NoClientCert", ClientAuth::None},
    {"RequestClientCert", ClientAuth::Request},
    {"RequireAnyClientCert", ClientAuth::RequireAny},
    {"VerifyClientCertIfGiven", ClientAuth::VerifyIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::RequireAndVerify},
    // The older spelling of RequireAnyClientCert, still found in files.
    {"RequireClientCert", ClientAuth::RequireAny},
}};

constexpr std::array<Name<TlsVersion>, 4> kVersions{{
    {"TLS10", TlsVersion::Tls10},
    {"TLS11", TlsVersion::Tls11},
    {"TLS12", TlsVersion::Tls12},
    {"TLS13", TlsVersion::Tls13},
}};

// TLS 1.2 suites by their IANA names (as operators write them) and OpenSSL's.
// An empty OpenSSL name is a TLS 1.3 suite: accepted, but, as in the other
// exporters, TLS 1.3 always offers its own suites.
constexpr std::array<Name<std::string_view>, 28> kCipherSuites{{
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    // Shorter spellings of the two above, found in older files.
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
    {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA"},
    {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "ECDHE-RSA-DES-CBC3-SHA"},
    {"TLS_RSA_WITH_RC4_128_SHA", "RC4-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", "ECDHE-ECDSA-RC4-SHA"},
    {"TLS_ECDHE_RSA_WITH_RC4_128_SHA", "ECDHE-RSA-RC4-SHA"},
    {"TLS_AES_128_GCM_SHA256", ""},
    {"TLS_AES_256_GCM_SHA384", ""},
    {"TLS_CHACHA20_POLY1305_SHA256", ""},
    {"TLS_AES_128_CCM_SHA256", ""},
}};

constexpr std::array<Name<std::string_view>, 4> kCurves{{
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
    {"X25519", "X25519"},
}};

template <class T, size_t N>
std::optional<T> find(const std::array<Name<T>, N>& table, std::string_view name) {
  for (const Name<T>& n : table) {
    if (n.name == name) return n.value;
  }
  return std::nullopt;
}

// "A, B or C" from the first `count` names of a table.
template <class T, size_t N>
std::string names(const std::array<Name<T>, N>& table, size_t count = N) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += i + 1 == count ? " or " : ", ";
    out += table[i].name;
  }
  return out;
}

}  // namespace

std::optional<ClientAuth> ClientAuthNamed(std::string_view name) {
  return find(kClientAuths, name);
}

std::optional<TlsVersion> TlsVersionNamed(std::string_view name) { return find(kVersions, name); }

std::optional<std::string_view> CipherSuiteNamed(std::string_view name) {
  return find(kCipherSuites, name);
}

std::optional<std::string_view> CurveNamed(std::string_view name) { return find(kCurves, name); }

std::string ClientAuthNames() { return names(kClientAuths, kClientAuths.size() - 1); }

std::string TlsVersionNames() { return names(kVersions); }

std::string CurveNames() { return names(kCurves); }

}  // namespace web
