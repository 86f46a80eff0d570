// Creating SSH connections from a CSV file with the fixed columns
// name,host,port,username,password,private_key,sudo_password.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/connection_import.h"
#include "utils/error.h"

namespace qel::app {

// The header line of the import format.
inline constexpr std::string_view kCsvHeader = "name,host,port,username,password,private_key,sudo_password";

// The downloadable template (without its byte order mark): the header and three
// example rows, one of them with a quoted multi-line placeholder key.
std::string_view CsvTemplateText();

// The UTF-8 byte order mark spreadsheet programs need to read the file as UTF-8.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Imports every data row through `create`; `existing_names` are the names stored
// before the import (rows with those names are skipped). Row failures are
// collected into the returned Chinese summary; only a file without data rows or
// a broken CSV text is an error. Connections created before a failing row stay.
Result<std::string> ImportConnectionsFromCsv(std::string_view text,
                                             const std::vector<std::string>& existing_names,
                                             const CreateConnectionFn& create);

}  // namespace qel::app
