/*
 * Turns an instance record into a SQL Server descriptor, renders it as ADO text, opens it and runs
 * single batches on it. GetMssqlDb fills the fields, ConnectionString quotes them into the text,
 * and Open hands that text to the current driver. The ODBC driver passes the same text back
 * through AdoToOdbc and AdoConnectTimeout, which both read it with ParseAdo. What AdoValue writes
 * must therefore be read back unchanged by ParseAdo, so change quoting on both sides together.
 */
#include "internal/connections/sqldriver/mssql.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <vector>

#include "internal/base/utils/format.h"

namespace sqldriver {
namespace {

constexpr const char* kOdbcDriverName = "FreeTDS";

// Outer blanks count because ParseAdo trims unquoted values and would lose them. An inner '='
// needs no quotes, since an unquoted value runs to the next ';'. The empty check comes first
// because front() and back() need at least one character.
bool NeedsAdoQuotes(const std::string& v) {
  if (v.empty()) return false;
  if (v.find_first_of(";\"'") != std::string::npos) return true;
  return std::isspace(static_cast<unsigned char>(v.front())) || std::isspace(static_cast<unsigned char>(v.back()));
}

// OLE DB rules: a delimited value is wrapped in double quotes with inner double quotes doubled.
std::string AdoValue(const std::string& v) {
  if (!NeedsAdoQuotes(v)) return v;
  std::string out = "\"";
  for (char c : v) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string Lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative char values,
  // which non-ASCII bytes can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Parses "key=value;..." with OLE DB quoting into lower-cased keys.
utils::Result<std::map<std::string, std::string>> ParseAdo(const std::string& s) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t eq = s.find('=', i);
    if (eq == std::string::npos) {
      // Blanks after the last ';' are accepted as the end of the text; anything else without '='
      // is an error.
      if (!Trim(s.substr(i)).empty()) return utils::Status::Error("malformed ADO connection string: attribute without '='");
      break;
    }
    const std::string key = Lower(Trim(s.substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < s.size() && s[j] == ' ') ++j;
    std::string value;
    if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
      const char q = s[j++];
      bool closed = false;
      while (j < s.size()) {
        if (s[j] == q) {
          // A doubled delimiter stands for one literal character, so "x""y" yields x"y; a single
          // one closes the value. The other kind of quote is plain text inside.
          if (j + 1 < s.size() && s[j + 1] == q) {
            value += q;
            j += 2;
            continue;
          }
          closed = true;
          ++j;
          break;
        }
        value += s[j++];
      }
      // The message names the key and leaves out the value, which may be a password.
      if (!closed) return utils::Status::Error("malformed ADO connection string: unterminated quoted value of " + key);
      while (j < s.size() && s[j] == ' ') ++j;
      if (j < s.size() && s[j] != ';') return utils::Status::Error("malformed ADO connection string: text after quoted value of " + key);
    } else {
      const size_t end = s.find(';', j);
      value = Trim(s.substr(j, end == std::string::npos ? std::string::npos : end - j));
      j = end == std::string::npos ? s.size() : end;
    }
    // When a key is repeated, the later value replaces the earlier one.
    out[key] = value;
    // Here j is on a ';' or at the end of the text. In the latter case i becomes size + 1, which
    // still ends the loop.
    i = j + 1;
  }
  return out;
}

// ODBC braces: the value is taken literally up to the closing brace; inner '}' is doubled.
std::string Braced(const std::string& v) {
  // For example, x"y}z becomes {x"y}}z}: only the closing brace is doubled.
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

}  // namespace

std::string Mssql::ConnectionString() const {
  std::vector<std::string> parts = {"Provider=SQLOLEDB", "Data Source=" + AdoValue(DataSource)};
  // User id and password are still written below for a Windows login, because AdoToOdbc looks for
  // a domain in the user name to choose NTLM.
  if (Windows) parts.push_back("integrated security=SSPI");
  parts.push_back("Initial Catalog=" + AdoValue(Database));
  parts.push_back("user id=" + AdoValue(User));
  parts.push_back("password=" + AdoValue(Password));
  if (ConnectTimeout > 0) parts.push_back("Connect Timeout=" + std::to_string(ConnectTimeout));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ";") + p;
  return out;
}

utils::Status Mssql::Open() {
  auto conn = CurrentDriver().Open(ConnectionString());
  if (!conn.ok()) {
    return conn.status().WithMessage(
        utils::Sprintf("opening SQL Server %s (database %s) failed: %s", DataSource, Database, conn.message()));
  }
  // Reached only on success, so a failed Open leaves Db as it was. Shared ownership lets copies of
  // the descriptor use one connection.
  Db = std::shared_ptr<Connection>(std::move(conn).value());
  return utils::Status::Ok();
}

// Drops this copy's reference only; the connection object lives until the last copy lets go of it.
void Mssql::Close() { Db.reset(); }

Mssql GetMssqlDb(const std::string& database, int windows_mode, const models::DHost& host) {
  Mssql m;
  m.DataSource = host.Port != 0 ? host.Host + "," + std::to_string(host.Port) : host.Host;
  m.Database = database;
  m.Windows = host.Wmode == windows_mode;
  m.User = host.User;
  m.Password = host.Password;
  m.ConnectTimeout = host.ConnectTimeout;
  return m;
}

utils::Result<std::string> AdoToOdbc(const std::string& ado_connection_string) {
  auto parsed = ParseAdo(ado_connection_string);
  if (!parsed.ok()) return parsed.status();
  const auto& a = *parsed;
  // Keys must be asked for in lower case, as ParseAdo stores them. A missing attribute reads as
  // empty.
  const auto get = [&](const char* key) {
    auto it = a.find(key);
    return it == a.end() ? std::string() : it->second;
  };
  if (!a.contains("data source")) return utils::Status::Error("ADO connection string names no Data Source");

  std::string out = utils::Sprintf("Driver=%s;Server=%s", Braced(kOdbcDriverName), Braced(get("data source")));
  if (const std::string db = get("initial catalog"); !db.empty()) out += ";Database=" + Braced(db);
  const std::string user = get("user id");
  const bool integrated = Lower(get("integrated security")) == "sspi";
  // FreeTDS logs in to Windows accounts either by a Kerberos ticket (trusted) or by NTLM, which it
  // chooses when the user name carries a domain.
  if (integrated && user.find('\\') == std::string::npos) {
    out += ";Trusted_Connection=Yes";
  } else {
    out += ";UID=" + Braced(user) + ";PWD=" + Braced(get("password"));
  }
  return out + ";ClientCharset=UTF-8";
}

int AdoConnectTimeout(const std::string& ado_connection_string) {
  auto parsed = ParseAdo(ado_connection_string);
  if (!parsed.ok()) return 0;
  auto it = parsed->find("connect timeout");
  if (it == parsed->end()) return 0;
  int seconds = 0;
  const auto& v = it->second;
  // The whole value must be a number that fits an int: "30" gives 30, while "30s" stops before the
  // end and gives 0, as do "-5" and an overflowing number.
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
  return ec == std::errc() && end == v.data() + v.size() && seconds > 0 ? seconds : 0;
}

// The descriptor is taken by value, so opening and closing it here leaves the caller's Db
// untouched.
utils::Status EXECadodbsqlNew(const utils::Context& ctx, const std::string& sql, Mssql descriptor) {
  MORVIK_RETURN_IF_ERROR(descriptor.Open());
  const utils::Status st = descriptor.Db->Exec(ctx, sql);
  // The handle is released before the status is examined, so success and failure share one path.
  descriptor.Close();
  if (!st.ok()) {
    return utils::Status::Error(utils::Sprintf("executing on SQL Server %s (database %s) failed: %s",
                                               descriptor.DataSource, descriptor.Database, st.message()));
  }
  return st;
}

}  // namespace sqldriver
