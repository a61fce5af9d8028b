/*
 * Closes owned descriptors and opens write-only files at paths in shared directories, giving an
 * empty descriptor on failure.
 */
#include "core/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Processing::QEL::Plugins::Lib {

void descriptor::reset(int number) {
    if (number_ >= 0) ::close(number_);
    number_ = number;
}

descriptor open_shared_file(const std::string& path, int extra_flags) {
    // Without O_NONBLOCK, opening a FIFO that has no reader would block before the type check
    // below could reject it.
    descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extra_flags, 0666));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    return file;
}

}  // namespace Processing::QEL::Plugins::Lib
