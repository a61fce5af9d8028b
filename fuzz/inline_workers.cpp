// In the fuzzers a worker runs each job on the thread that posts it. Every input makes its decoders anew, and the
// address sanitizer keeps memory for each thread that was ever started: with four threads a decoder, that memory alone
// reaches the fuzzers' limit within minutes, though the library holds none of it.
#include "core/threads/named_worker.h"

void named_worker_destroy(named_worker*) {}

named_worker_ptr named_worker_create(bool, const char*) { return nullptr; }

bool named_worker_start(named_worker*) { return false; }

bool named_worker_post(named_worker*, named_worker_job, void*, void*) { return false; }

void named_worker_wait(named_worker*) {}

void named_worker_stop(named_worker*) {}
