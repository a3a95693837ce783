#pragma once
// Ready-made failure texts of the job worker, the run of one job and the
// re-diarisation job.
#include <exception>
#include <system_error>

#include "pipeline/failure.h"

namespace jobs {

// A job run that ended by a crash; the payload only reaches the log, through
// the crash hook, never the user.
pipeline::Error job_crash_error(std::exception_ptr payload);

// The result folder chosen in the settings could not be created.
pipeline::Error result_folder_error(const std::error_code& error);

// The engine state is held by another job. The engines lock is a plain
// mutex released by unwinding, so a crash never leaves it held: the only
// refusal left is "busy".
pipeline::Error busy_error();

}  // namespace jobs
