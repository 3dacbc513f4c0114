// SQL Server connections: the descriptor an instance record turns into, its ADO connection string
// (kept exactly as the Windows product builds it) and its translation for FreeTDS, and the
// one-shot statement runner that script tasks and backups use.
#pragma once

#include <memory>
#include <string>

#include "internal/base/utils/context.h"
#include "internal/base/utils/status.h"
#include "internal/connections/sqldriver/driver.h"
#include "internal/store/dhost.h"

namespace sqldriver {

// A plain value, copied freely. The handle is shared by the copies; its user closes it.
struct Mssql {
  std::shared_ptr<Connection> Db;  // empty until Open succeeds
  std::string DataSource;          // host, or "host,port"
  std::string Database;            // initial catalogue
  bool Windows = false;            // integrated (Kerberos/NTLM) login
  std::string User;
  std::string Password;
  int ConnectTimeout = 0;  // seconds; 0 leaves the driver's own bound

  // "Provider=SQLOLEDB;Data Source=..;[integrated security=SSPI;]Initial Catalog=..;user id=..;
  // password=..[;Connect Timeout=..]". A value holding ';', a quote or outer blanks is double-quoted (inner double quotes
  // doubled) so that it can never add or change an attribute.
  std::string ConnectionString() const;
  // Opens the handle through the current driver; the error names the data source and database.
  utils::Status Open();
  void Close();
};

// Builds a descriptor without connecting: data source "Host,Port" (bare Host when Port is 0),
// Windows flag = (host.Wmode == windows_mode), user, password and connect time-out from the instance.
Mssql GetMssqlDb(const std::string& database, int windows_mode, const models::DHost& host);

// The FreeTDS ODBC connection string for an ADO one: Server, Database, the login (trusted
// Kerberos login for "integrated security=SSPI", or NTLM when the user is DOMAIN\name), UTF-8
// client character set. Every value is braced. An ADO string without "Data Source" is an error.
utils::Result<std::string> AdoToOdbc(const std::string& ado_connection_string);
// The string's "Connect Timeout" in seconds; 0 when it has none or none that is a positive number.
int AdoConnectTimeout(const std::string& ado_connection_string);

// Opens the descriptor, runs the text once as one batch (no parameters, no rows read) and closes
// the handle on every path. Returns the open error or the execution error with the server's text.
utils::Status EXECadodbsqlNew(const utils::Context& ctx, const std::string& sql, Mssql descriptor);

}  // namespace sqldriver
