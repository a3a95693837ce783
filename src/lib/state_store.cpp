#include "lib/state_store.h"

namespace lib {

StateStore& states() {
    static StateStore store;
    return store;
}

}  // namespace lib
