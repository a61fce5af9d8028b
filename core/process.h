#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/namespaces.h"

// Facts about the process from which names and paths are built.
namespace Processing::QEL::Plugins::Lib {

/// $TMPDIR, else "/tmp/"; always ends in a slash.
std::string temp_dir();

/// The host name in upper case, at most 63 characters.
std::string host_name_upper();

/// The executable's file name without its extension, else the process id.
std::string process_name();

/// A user's home directory, or the empty text.
std::string home_directory(uid_t user);

/// The home directories of the effective user, of the real user where that is another, and of $SUDO_UID.
std::vector<std::string> home_directories();

}  // namespace Processing::QEL::Plugins::Lib
