// `trellion contact-sheet`: the sheet of the tools module, with frame N of a clip INPUT read
// by the video module.
#pragma once

#include "host/tools/contact_sheet.h"

namespace trellion {

// The whole command. Throws UsageError or Failure; leaves no partial output.
void contact_sheet_command(const Plugin& plugin, ContactSheetOptions& options);

}  // namespace trellion
