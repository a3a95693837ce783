/*
 * Builds the job errors from fixed sentences; only the folder error adds a variable part, worded
 * from its error code.
 */
#include "jobs/job_errors.h"
#include "storage/write_failure.h"

namespace jobs {

// The payload stays unnamed: every exception gives the same text.
pipeline::Error job_crash_error(std::exception_ptr) {
    return pipeline::Error("внутренняя ошибка обработки — задача остановлена (подробности в журнале)");
}

pipeline::Error result_folder_error(const std::error_code& error) {
    return pipeline::Error("не удалось открыть папку результата: " + storage::write_reason(error));
}

pipeline::Error busy_error() {
    return pipeline::Error("сейчас идёт другая обработка — попробуйте, когда она закончится");
}

}  // namespace jobs
