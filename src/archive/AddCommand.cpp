#include "archive/MPQModule.h"
#include "mpq/api/SFmpqapi.h"

CommandOutcome AddCommand(const CommandInputs& inputs) {
    // Ticked (1) and greyed (2) both count as on; WAV files go through the sound codec.
    const bool compress = inputs.AddCompress != 0;
    return AddDiskFile(inputs.MPQFile, inputs.Add1, inputs.Add2, true, compress, 0) != 0
               ? Succeeded(u"File Added OK")
               : FailedWith(u"Error Adding Your File To The Archive", sfmpq::MpqGetLastFailure());
}
