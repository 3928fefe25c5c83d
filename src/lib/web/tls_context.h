// Sets up OpenSSL's server context from the web configuration's TLS
// settings. The context is passed untyped so that the HTTP server, which owns
// it through its TLS library, is the only other place that sees OpenSSL.
#pragma once

#include "base/error.h"
#include "lib/web/tls_settings.h"

namespace web {

// Configures `sslCtx`, an SSL_CTX* for a server: the certificate chain and
// the private key (checked to match), the protocol versions, the TLS 1.2
// ciphers and the groups, the server's preference, and how client
// certificates are asked for, verified (against the client CA, or the
// system's trust store without one) and matched against the allowed subject
// alternative names. Files and inline PEM are read here, once; a later
// change of them needs a new context. The error names the key and file (or
// "(inline)") at fault and OpenSSL's reason.
base::Error ConfigureTlsContext(void* sslCtx, const TlsSettings& tls);

}  // namespace web
