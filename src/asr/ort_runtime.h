#pragma once
// ONNX Runtime, loaded at run time from the library named by ORT_DYLIB_PATH.
#include <onnxruntime_c_api.h>

#include "lib/result.h"

namespace asr {

// The runtime's C API; loaded once, on first use.
lib::Result<const OrtApi*> ort_api();

}  // namespace asr
