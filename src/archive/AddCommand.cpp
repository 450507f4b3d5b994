#include "archive/MPQModule.h"

Text AddCommand(const CommandInputs& inputs) {
    // Ticked (1) and greyed (2) both count as on.
    const bool compress = inputs.AddCompress != 0;
    const std::int16_t added =
        AddDiskFile(inputs.MPQFile, inputs.Add1, inputs.Add2, true, compress, 0);
    return added != 0 ? Text(u"File Added OK") : Text(u"Error Adding Your File To The Archive");
}
