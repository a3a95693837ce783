#pragma once
// The shell core behind standard input and output, one JSON object per line,
// so a test can drive real pages in a browser and route their requests here.
//
// In:  {"op":"request","id","page","label","url","scheme":"page|ipc|asset|vlvideo",
//       "method","path","query","headers":{},"body":"<base64>"}
//      {"op":"bridge","id","label"}            -> {"op":"bridge","id","script"}
//      {"op":"page_gone","page"}
//      {"op":"emit","label"?,"event","payload"}  (an event from the native side)
//      {"op":"drag","page","label","url","type","paths"}
//      {"op":"allow_asset","id","path"}         -> {"op":"allowed","id","ok","error"?}
//      {"op":"dialog_result","value"}           (the answer of the next file dialog)
// Out: {"op":"ready"} once, then
//      {"op":"response","id","status","mime","headers":[[k,v]],"body":"<base64>"}
//      {"op":"script","page","script"}          (to run in that page)
//      {"op":"call","page","label","key"}        (a command call handed on, in order)
//      {"op":"window","label","action",…}        (window, dialog and opener operations)
//      {"op":"exit","code"}                      (the program would end)
// The host is also the application handle (lib::app()) while it runs; asking
// for a window's bridge makes that window known to it.
#include <iosfwd>

namespace shell {

// Returns at the end of the input.
void run_stdio_host(std::istream& in, std::ostream& out);

}  // namespace shell
