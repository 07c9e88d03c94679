// Connect text parsing: "login/password@service" and the choice of backend.
//
// The login runs up to the first '/', the service follows the LAST '@', the
// password is what lies between (it may hold blanks, '/' and '@'). The
// service chooses the backend:
//   "sqlite:PATH"                  SQLite file (relative to the current
//                                  directory; "\" becomes "/"); a PATH of
//                                  the form "file:...?..." is a SQLite URI
//   "postgresql://..." "postgres://..."  libpq connection URI
//   "host[:port]/dbname"           PostgreSQL on that host ("[v6]:port/db")
//   anything else                  a libpq service name (pg_service.conf)
// Returns false with an Oracle-like code and message when the text cannot
// be used: -1017 for an empty login or password, -12154 for an empty or
// malformed service. The password never appears in the message.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

enum class BackendKind { Sqlite, PostgresUri, PostgresHost, PostgresService };

struct ConnectTarget {
  std::string login;
  std::string password;
  std::string service;  // as written
  BackendKind kind = BackendKind::Sqlite;
  std::string path;                // Sqlite: native path or "file:" URI
  std::string uri;                 // PostgresUri
  std::string host, port, dbname;  // PostgresHost (port may be empty)
  std::string serviceName;         // PostgresService
};

inline constexpr const char* kMsgInvalidLogin =
    "ORA-01017: invalid username/password; logon denied";
inline constexpr const char* kMsgCannotResolve =
    "ORA-12154: TNS:could not resolve the connect identifier specified";

bool ParseConnectText(std::string_view text, ConnectTarget* out, int* code, std::string* message);

// Replaces each occurrence of a non-empty secret that is not part of a
// longer word in the text by "***".
std::string ScrubSecret(std::string text, std::string_view secret);

// The password of a "scheme://user:password@host/..." URI (or of its
// "password=" parameter), or empty.
std::string UriPassword(std::string_view uri);

}  // namespace kvr
