/*
 * Asks the environment, the system and the user database for names and directories. A failed query
 * yields an empty text or a fallback, not an exception of its own.
 */
#include "core/process.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "core/text/strings.h"

namespace Processing::QEL::Plugins::Lib {

std::string temp_dir() {
    const char* configured = std::getenv("TMPDIR");
    std::string path = configured && *configured ? configured : "/tmp/";
    if (!path.ends_with('/')) path += '/';
    return path;
}

std::string host_name_upper() {
    constexpr std::size_t longest = 63;
    std::array<char, 256> name{};
    // The last byte is held back and stays zero, so even a truncated name is terminated.
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return strings::to_upper(std::string_view(name.data()).substr(0, longest));
}

std::string process_name() {
    std::array<char, 4096> buffer;
    // Linux has the first link; the others belong to the BSDs' proc file systems.
    for (const char* link : {"/proc/self/exe", "/proc/curproc/file", "/proc/curproc/exe"}) {
        const ssize_t length = ::readlink(link, buffer.data(), buffer.size());
        if (length < 0) continue;
        // readlink adds no terminating null, so the length marks the end.
        const std::string_view path(buffer.data(), static_cast<std::size_t>(length));
        const std::string_view file = path.substr(path.rfind('/') + 1);
        // Only the last extension goes: "tool.x.bin" gives "tool.x", and a name without a dot
        // stays whole.
        return std::string(file.substr(0, file.rfind('.')));
    }
    return std::to_string(::getpid());
}

std::string home_directory(uid_t user) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> texts(16 * 1024);
    // An unknown user is no error but leaves found null. The entry points into texts, so the
    // directory is copied out on return.
    if (::getpwuid_r(user, &entry, texts.data(), texts.size(), &found) != 0 || !found || !found->pw_dir) return {};
    return found->pw_dir;
}

std::vector<std::string> home_directories() {
    std::vector<uid_t> users{::geteuid()};
    if (::getuid() != ::geteuid()) users.push_back(::getuid());
    if (const auto invoker = strings::parse_integer<uid_t>(strings::view_of(std::getenv("SUDO_UID"))))
        users.push_back(*invoker);

    std::vector<std::string> homes;
    for (const uid_t user : users)
        if (std::string home = home_directory(user); !home.empty()) homes.push_back(std::move(home));
    return homes;
}

}  // namespace Processing::QEL::Plugins::Lib
