// What the module's resources must hold, checked the same way whichever
// reader produced them: the native PE reader, or the system's resource and
// version functions under wine.
#pragma once

#include "resource_formats.h"

namespace zerov::test {

// The 91-byte "PIMI" record, field by field, and the same bytes as the
// shared header's record.
void ExpectPimiRecord(const Bytes& data);
// The 17-byte "_ZKIF" record.
void ExpectKindRecord(const Bytes& data);
// Dialog 16000: pop-up modal frame without title, size, font, the static texts.
void ExpectAboutDialog(const DialogTemplate& dialog);
// The version block's fixed part and its string table.
void ExpectVersionBlock(const VersionBlock& block);

}  // namespace zerov::test
