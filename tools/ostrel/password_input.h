// Passwords from files, so that they need not appear in the process list.
#pragma once

#include <string>

namespace ostrel_tool {

// Reads the first line of path ("-": standard input) into out, without
// its line end. At most kMaxPasswordFileBytes are read: a longer first line
// is refused. False with the reason in why when the file cannot be read.
bool ReadPasswordFile(const std::string& path, std::string& out, std::string& why);

}  // namespace ostrel_tool
