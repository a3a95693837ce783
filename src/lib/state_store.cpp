#include "lib/state_store.h"

namespace lib {

StateStore& states() {
    // Never destroyed: long-lived threads (the job worker, watchers) wait on
    // these states until the process ends, and destroying a condition
    // variable under a waiter blocks exit for good.
    static StateStore* store = new StateStore;
    return *store;
}

}  // namespace lib
