#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/wait.h"

namespace test {

/// Variables to set on top of this process's own.
using environment = std::map<std::string, std::string>;

/// A process with its standard input and output attached to this one. It runs in the namespaces of the thread that
/// starts it, and is killed when the object goes.
class child_process {
public:
    explicit child_process(const std::vector<std::string>& command, const environment& variables = {});
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    ~child_process();

    /// The next line of its output without the newline; nothing at the end of it, or when `limit` runs out.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = patience);
    void write_line(const std::string& line) const;

    /// Writes a command with its arguments quoted as one line, and reads the line that answers it.
    std::optional<std::string> ask(const std::string& command, const std::vector<std::string>& arguments);

    void signal(int number) const;

    /// Closes its input and waits for its end: the exit code, or 128 plus the signal.
    int wait();

    pid_t id() const { return id_; }

private:
    pid_t id_ = 0;
    int socket_ = -1;
    std::string unread_;
    std::optional<int> status_;
};

/// A line that `child_process::ask` wrote, as the child reads it: the command and its unquoted arguments.
struct asked_command {
    std::string command;
    std::vector<std::string> arguments;

    static asked_command read(const std::string& line);
};

/// Runs a shell command and returns its output. Throws when it fails.
std::string shell(const std::string& command);

/// A function that this program runs in place of its tests when started with `command`. Define one at namespace
/// scope: `const test::role name_holder("name_holder", [](const test::role::arguments&) { ...; return 0; });`
class role {
public:
    using arguments = std::vector<std::string>;

    role(std::string name, int (*body)(const arguments&));

    std::vector<std::string> command(const arguments& given = {}) const;

    /// For `main`: runs the role that the command line names, if any, and gives its exit code.
    static std::optional<int> run_if_asked(int argc, char** argv);

private:
    std::string name_;
};

}  // namespace test
