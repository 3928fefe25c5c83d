/*
 * Makes the per-request record and writes its refusals. The record only points to the writer and
 * the request, so both must outlive it.
 */
#include "server/request.h"

namespace server {

Request NewRequest(http::ResponseWriter& w, const http::Request& r) {
  return Request{&r, &w, {}, {}};
}

void Request::Fail(int status) {
  ResponseWriter->Header().Set("Content-Type", "text/html");
  ResponseWriter->WriteHeader(status);
  ResponseWriter->Write(Error.message());
}

}  // namespace server
