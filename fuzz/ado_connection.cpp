// The SQL Server connection strings: the ADO string built from an instance's fields, and its
// translation for FreeTDS. Whatever the fields hold, each must arrive whole in its own attribute.
// Input: data source, NUL, database, NUL, user, NUL, password, NUL, flags (first byte odd: Windows
// login); the whole input is also translated as an ADO string of its own.
#include <cstdint>
#include <string>

#include "fuzz/fields.h"
#include "internal/connections/sqldriver/mssql.h"

namespace {

std::string Braced(const std::string& v) {
  std::string out = "{";
  for (char c : v) out += c == '}' ? std::string("}}") : std::string(1, c);
  return out + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto any = sqldriver::AdoToOdbc(std::string(reinterpret_cast<const char*>(data), size)); any.ok())
    fuzz::Check(any->starts_with("Driver={FreeTDS};Server={"), "a translation without its driver and server", *any);

  const auto f = fuzz::Fields(data, size, 5);
  sqldriver::Mssql m;
  m.DataSource = f[0];
  m.Database = f[1];
  m.User = f[2];
  m.Password = f[3];
  m.Windows = !f[4].empty() && (f[4][0] & 1);
  const std::string ado = m.ConnectionString();
  auto odbc = sqldriver::AdoToOdbc(ado);
  fuzz::Check(odbc.ok(), "the built ADO string does not read back", ado);
  std::string want = "Driver={FreeTDS};Server=" + Braced(m.DataSource);
  if (!m.Database.empty()) want += ";Database=" + Braced(m.Database);
  if (m.Windows && m.User.find('\\') == std::string::npos) {
    want += ";Trusted_Connection=Yes";
  } else {
    want += ";UID=" + Braced(m.User) + ";PWD=" + Braced(m.Password);
  }
  want += ";ClientCharset=UTF-8";
  fuzz::Check(*odbc == want, "a field did not arrive whole in its attribute", ado + "  ->  " + *odbc);
  return 0;
}
