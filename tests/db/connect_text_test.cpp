// Connect text parsing, backend choice and password scrubbing.
#include "db/client/connect_text.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(ConnectText, SplitsLoginPasswordAndService) {
  struct Case {
    const char* text;
    const char* login;
    const char* password;
    BackendKind kind;
    const char* detail;  // path, uri, "host|port|db" or service name
  } cases[] = {
      {"kvr/pw@sqlite:data\\kvr.db", "kvr", "pw", BackendKind::Sqlite, "data/kvr.db"},
      {"kvr/p w/x@y@sqlite:/tmp/a.db", "kvr", "p w/x@y", BackendKind::Sqlite, "/tmp/a.db"},
      {"u/p@postgresql://h:5/db?sslmode=disable", "u", "p", BackendKind::PostgresUri,
       "postgresql://h:5/db?sslmode=disable"},
      {"u/p@postgres:///db?host=/tmp/s", "u", "p", BackendKind::PostgresUri,
       "postgres:///db?host=/tmp/s"},
      // A URI may name its user (and a password may hold @): the split is at
      // the @ before the scheme.
      {"u/p@w@postgresql://kvr@db.example/veltronia", "u", "p@w", BackendKind::PostgresUri,
       "postgresql://kvr@db.example/veltronia"},
      {"u/p@postgres://a@h1:5432,h2:5433/db?target_session_attrs=read-write&sslmode=require", "u",
       "p", BackendKind::PostgresUri,
       "postgres://a@h1:5432,h2:5433/db?target_session_attrs=read-write&sslmode=require"},
      {"u/p@dbhost:5433/kvr", "u", "p", BackendKind::PostgresHost, "dbhost|5433|kvr"},
      {"u/p@dbhost/kvr", "u", "p", BackendKind::PostgresHost, "dbhost||kvr"},
      {"u/p@[::1]:5433/kvr", "u", "p", BackendKind::PostgresHost, "::1|5433|kvr"},
      {"u/p@VELTRONIA", "u", "p", BackendKind::PostgresService, "VELTRONIA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConnectTarget t;
    int code = 99;
    std::string msg = "x";
    ASSERT_TRUE(ParseConnectText(c.text, &t, &code, &msg));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(msg, "");
    EXPECT_EQ(t.login, c.login);
    EXPECT_EQ(t.password, c.password);
    EXPECT_EQ(t.kind, c.kind);
    std::string detail = t.kind == BackendKind::Sqlite        ? t.path
                         : t.kind == BackendKind::PostgresUri ? t.uri
                         : t.kind == BackendKind::PostgresHost
                             ? t.host + "|" + t.port + "|" + t.dbname
                             : t.serviceName;
    EXPECT_EQ(detail, c.detail);
  }
}

TEST(ConnectText, RefusesWhatCannotConnect) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"/pw@sqlite:a.db", -1017},   {"kvr/@sqlite:a.db", -1017},
      {"kvr@sqlite:a.db", -1017},   {"kvr/pw@", -12154},
      {"kvr/pw", -12154},           {"kvr/pw@sqlite:", -12154},
      {"kvr/pw@host:x/db", -12154}, {"kvr/pw@host:5432/", -12154},
      {"kvr/pw@a b", -12154},       {"", -12154},
  };
  for (const Case& c : cases) {
    ConnectTarget t;
    int code = 0;
    std::string msg;
    EXPECT_FALSE(ParseConnectText(c.text, &t, &code, &msg)) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(msg.rfind("ORA-", 0), 0u);
    EXPECT_EQ(msg.find("pw"), std::string::npos);
  }
}

TEST(ConnectText, ScrubsSecrets) {
  EXPECT_EQ(ScrubSecret("bad pw: s3cret and s3cret", "s3cret"), "bad pw: *** and ***");
  EXPECT_EQ(ScrubSecret("nothing", ""), "nothing");
  EXPECT_EQ(ScrubSecret("user \"e\" does not exist", "e"), "user \"***\" does not exist");
  EXPECT_EQ(ScrubSecret("password=pw@1 pw@12", "pw@1"), "password=*** pw@12");
  EXPECT_EQ(UriPassword("postgresql://user:top%20secret@host:5/db"), "top%20secret");
  EXPECT_EQ(UriPassword("postgresql://user@host/db"), "");
  EXPECT_EQ(UriPassword("postgresql:///db?host=/a@b"), "");
  EXPECT_EQ(UriPassword("postgresql:///db?user=u&password=pq1&port=5"), "pq1");
}

}  // namespace
}  // namespace kvr
