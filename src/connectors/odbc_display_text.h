#pragma once

#include <string>
#include <string_view>

namespace connectors {

// The chooser's text for a connection string of key=value pairs: user "@" database " on "
// server[:port], parts without a value and their joiners left out; "" when none is known.
// "Server=db1;Port=1433;Database=Event;UID=timing" -> "timing@Event on db1:1433".
// A database in braces loses them; a database that is a file path is shown by its file name.
std::string OdbcDisplayText(std::string_view connect);

// The connection string as the log shows it: the values of PWD and PASSWORD as "***".
std::string MaskOdbcPasswords(std::string_view connect);

}  // namespace connectors
