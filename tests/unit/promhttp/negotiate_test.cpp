#include "lib/promhttp/negotiate.h"

#include <gtest/gtest.h>

namespace promhttp {
namespace {

constexpr const char* kText = "text/plain; version=0.0.4; charset=utf-8; escaping=";
constexpr const char* kProto =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";

struct AcceptCase {
  const char* accept;
  std::string contentType;
};

TEST(NegotiateFormat, ContentTypeFromAccept) {
  const std::string text = kText, proto = kProto;
  const AcceptCase cases[] = {
      {"", text + "underscores"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited",
       proto + "delimited; escaping=underscores"},
      {"application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text",
       proto + "text; escaping=underscores"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=compact-text",
       proto + "compact-text; escaping=underscores"},
      // What Prometheus sends: protobuf first, text as the fallback.
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.1",
       proto + "delimited; escaping=underscores"},
      // OpenMetrics is passed over; the escaping of an entry before the deciding one counts.
      {"application/openmetrics-text;version=1.0.0;escaping=allow-utf-8", text + "allow-utf-8"},
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1",
       text + "underscores"},
      {"application/openmetrics-text;version=1.0.0;escaping=allow-utf-8;q=0.6,"
       "text/plain;version=0.0.4;q=0.5",
       text + "allow-utf-8"},
      // An entry after the deciding one does not count.
      {"text/plain;version=0.0.4;q=0.5,application/openmetrics-text;escaping=dots;q=0.4",
       text + "underscores"},
      {"text/plain;escaping=values", text + "values"},
      {"text/plain;escaping=bogus", text + "underscores"},
      // Quality decides before header order.
      {"text/plain;q=0.2,application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=text;q=0.9",
       proto + "text; escaping=underscores"},
      // At equal quality a concrete type beats "*/*" and "text/*", whatever the order.
      {"*/*;escaping=dots,application/vnd.google.protobuf;"
       "proto=io.prometheus.client.MetricFamily;encoding=delimited",
       proto + "delimited; escaping=underscores"},
      {"text/*;escaping=dots,application/vnd.google.protobuf;"
       "proto=io.prometheus.client.MetricFamily;encoding=delimited",
       proto + "delimited; escaping=underscores"},
      // Equal in every way: header order.
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text,"
       "text/plain",
       proto + "text; escaping=underscores"},
      // Things that do not choose: another text version, a wrong proto, an unknown encoding.
      {"text/plain;version=1.0.0", text + "underscores"},
      {"application/vnd.google.protobuf;proto=other.Message;encoding=delimited",
       text + "underscores"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=json,"
       "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;"
       "q=0.1",
       proto + "delimited; escaping=underscores"},
      {"garbage, , ;;, text/html", text + "underscores"},
      // A quality that cannot be read ranks its entry last, below any written one...
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited;q=oops,text/plain",
       text + "underscores"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited;q=nan,text/plain;q=0.001",
       text + "underscores"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
       "encoding=delimited;q=,text/plain;version=0.0.4;q=0.5",
       text + "underscores"},
      // ... but still ranks: it is not dropped.
      {"text/plain;version=1.0.0,application/vnd.google.protobuf;"
       "proto=io.prometheus.client.MetricFamily;encoding=delimited;q=oops",
       proto + "delimited; escaping=underscores"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ContentType(NegotiateFormat(c.accept)), c.contentType) << "Accept: " << c.accept;
  }
}

struct EncodingCase {
  const char* acceptEncoding;
  Coding coding;
};

TEST(NegotiateEncoding, CodingFromAcceptEncoding) {
  const EncodingCase cases[] = {
      {"", Coding::Identity},
      {"gzip", Coding::Gzip},
      {"zstd", Coding::Zstd},
      {"gzip, zstd", Coding::Gzip},
      {"zstd, gzip", Coding::Gzip},  // equal quality: the earlier offer
      {"gzip;q=0.5, zstd", Coding::Zstd},
      {"gzip;q=0.5, zstd;q=0.4", Coding::Gzip},
      {"*", Coding::Identity},
      {"identity;q=0", Coding::Identity},
      {"gzip;q=0", Coding::Identity},
      {"*;q=0, zstd", Coding::Zstd},
      {"identity;q=0.1, *;q=0.5", Coding::Identity},
      {"br, deflate", Coding::Identity},
      {"gzip, deflate, br, zstd", Coding::Gzip},
      {"GZIP ; Q=0.8", Coding::Gzip},
      {"gzip;q=2, zstd;q=oops, identity;q=0.5", Coding::Identity},  // bad qualities are dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NegotiateEncoding(c.acceptEncoding), c.coding)
        << "Accept-Encoding: " << c.acceptEncoding;
  }
}

}  // namespace
}  // namespace promhttp
