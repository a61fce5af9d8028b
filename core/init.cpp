/*
 * Creates the shared context, which loads the configuration and then adjusts the process's
 * open-file limit.
 */
#include "core/init.h"

#include <sys/resource.h>

#include "core/config/configuration.h"
#include "core/singleton.h"

qellib_init::context::context() {
    config::config_get();

    rlimit open_files{};
    if (::getrlimit(RLIMIT_NOFILE, &open_files) == 0 && open_files.rlim_cur != open_files.rlim_max) {
        // A process needs no privilege to raise its soft limit as far as the hard one.
        open_files.rlim_cur = open_files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &open_files);
    }
}

std::shared_ptr<qellib_init::context> qellib_init::acquire() { return lib::weak_singleton<context>::get(); }
