#include "recwin/recordable.h"

namespace recwin {

bool is_recordable_window(const platform::XWindowFacts& window) {
    return window.viewable && !window.hidden && window.on_current_desktop && !window.title.empty() &&
           window.normal_or_dialog && window.transient_for == 0 && window.rect && window.rect->w >= 120 &&
           window.rect->h >= 80;
}

}  // namespace recwin
