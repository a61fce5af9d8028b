/*
 * Starts a child with one end of a socket pair as both its standard input and output, and talks to
 * it line by line over the other end. Bytes read past a newline are kept for the next read, and
 * the exit status is kept once the child is reaped. Roles use the same channel: they register by
 * name in a shared map, and a command line built from a role leads the started program back to its
 * function.
 */
#include "tests/support/child_process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iomanip>
#include <sstream>
#include <system_error>

#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace test {
namespace {

constexpr std::string_view role_option = "--role";

// A local static, because roles defined at namespace scope register during static initialisation,
// when a global map in this file might not exist yet.
std::map<std::string, int (*)(const role::arguments&)>& roles() {
    static std::map<std::string, int (*)(const role::arguments&)> by_name;
    return by_name;
}

// Inherited entries are added only where `variables` has no such name, so an override never
// appears beside the old value.
std::vector<std::string> merged_environment(const environment& variables) {
    std::vector<std::string> merged;
    for (const auto& [name, value] : variables) merged.push_back(name + '=' + value);
    for (char** entry = environ; *entry; ++entry) {
        const std::string inherited = *entry;
        if (!variables.contains(inherited.substr(0, inherited.find('=')))) merged.push_back(inherited);
    }
    return merged;
}

// The pointers borrow from `words`, which must outlive them. The null ends the list, as spawning
// expects.
std::vector<char*> pointers_to(const std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

child_process::child_process(const std::vector<std::string>& command, const environment& variables) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    socket_ = ends[0];

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const std::vector<std::string> merged = merged_environment(variables);
    const int error = ::posix_spawnp(&id_, command.front().c_str(), &actions, nullptr, pointers_to(command).data(),
                                     pointers_to(merged).data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // This process's copy of the child's end is closed by now; while it stayed open, reading would
    // never see the end of output.
    if (error == 0) return;
    ::close(socket_);
    throw std::system_error(error, std::generic_category(), command.front());
}

child_process::~child_process() {
    signal(SIGKILL);
    wait();
    ::close(socket_);
}

std::optional<std::string> child_process::read_line(std::chrono::milliseconds limit) {
    std::size_t end = 0;
    // With "ab\ncd" unread, this returns "ab" and keeps "cd". `limit` applies to each wait for
    // more bytes.
    while ((end = unread_.find('\n')) == std::string::npos) {
        pollfd readable{socket_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        char buffer[4096];
        const ssize_t size = ::read(socket_, buffer, sizeof buffer);
        if (size <= 0) return std::nullopt;
        unread_.append(buffer, static_cast<std::size_t>(size));
    }
    std::string line = unread_.substr(0, end);
    unread_.erase(0, end + 1);
    return line;
}

// Quoting keeps spaces inside an argument, but a newline in one would split the line.
std::optional<std::string> child_process::ask(const std::string& command, const std::vector<std::string>& arguments) {
    std::ostringstream line;
    line << command;
    for (const std::string& argument : arguments) line << ' ' << std::quoted(argument);
    write_line(line.str());
    return read_line();
}

asked_command asked_command::read(const std::string& line) {
    std::istringstream text(line);
    asked_command asked;
    text >> asked.command;
    for (std::string word; text >> std::quoted(word);) asked.arguments.push_back(word);
    return asked;
}

void child_process::write_line(const std::string& line) const {
    const std::string text = line + '\n';
    ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL);
}

// Once reaped, the id may belong to another process, so nothing is sent.
void child_process::signal(int number) const {
    if (!status_) ::kill(id_, number);
}

int child_process::wait() {
    if (status_) return *status_;
    ::shutdown(socket_, SHUT_WR);
    int status = 0;
    while (::waitpid(id_, &status, 0) < 0 && errno == EINTR) continue;
    // Exit code 3 gives 3; death by SIGKILL, number 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
}

// Output is drained before waiting, as a child blocked on a full socket would not exit.
std::string shell(const std::string& command) {
    child_process child({"bash", "-ec", command});
    std::string output;
    while (const auto line = child.read_line()) output += *line + '\n';
    if (child.wait() != 0) throw std::runtime_error("failed: " + command + '\n' + output);
    return output;
}

role::role(std::string name, int (*body)(const arguments&)) : name_(std::move(name)) { roles()[name_] = body; }

std::vector<std::string> role::command(const arguments& given) const {
    std::vector<std::string> words = own_command();
    words.emplace_back(role_option);
    words.push_back(name_);
    words.insert(words.end(), given.begin(), given.end());
    return words;
}

// For `--role name x`, the function registered as "name" receives {"x"}; an unregistered name
// throws.
std::optional<int> role::run_if_asked(int argc, char** argv) {
    if (argc < 3 || argv[1] != role_option) return std::nullopt;
    return roles().at(argv[2])({argv + 3, argv + argc});
}

}  // namespace test
