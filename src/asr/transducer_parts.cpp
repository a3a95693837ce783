/*
 * Splits one decoder-joint model into a prediction part and a joint part and opens each as its own
 * session. The model's bytes are read again from the session's file, cut in memory, and both
 * halves run on the source session's device in the Step role. The first failure ends the split
 * with its error.
 */
#include "asr/graph_cut.h"
#include "asr/transducer.h"
#include "storage/fsutil.h"
#include "storage/write_failure.h"

namespace asr {

lib::Result<TdtParts> split_decoder_joint(const Session& decoder_joint) {
    auto bytes = fsutil::read_file(decoder_joint.file());
    if (!bytes) return lib::fail(decoder_joint.file().string() + ": " + storage::read_reason(bytes.error()));
    auto cut =
            GraphCut::make(std::move(*bytes), {"encoder_outputs", {"output_states_1", "output_states_2"}, "outputs"});
    if (!cut) return lib::fail(cut.error());
    SessionOptions options;
    options.device = decoder_joint.device();
    options.role = SessionRole::Step;
    auto prediction = Session::open_bytes(cut->head(), decoder_joint.file(), options);
    if (!prediction) return lib::fail(prediction.error());
    // The tail is built from the opened prediction session's outputs, so the head has to be opened
    // first.
    auto joint_model = cut->tail(prediction->outputs());
    if (!joint_model) return lib::fail(joint_model.error());
    auto joint = Session::open_bytes(*joint_model, decoder_joint.file(), options);
    if (!joint) return lib::fail(joint.error());
    return TdtParts{std::move(*prediction), std::move(*joint), cut->carried()};
}

}  // namespace asr
