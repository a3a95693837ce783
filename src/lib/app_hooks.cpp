/*
 * Keeps one process-wide hook table, built empty on first use.
 */
#include "lib/app_hooks.h"

namespace lib {

AppHooks& app_hooks() {
    static AppHooks hooks;
    return hooks;
}

}  // namespace lib
