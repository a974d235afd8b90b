/*
 * Forwards these free functions to the Autostart that Native() returns, so callers need not hold
 * the object themselves.
 */
#include "backend/pkg/autostart/autostart.h"

#include "backend/common/native.h"

namespace vesk::autostart {

Autostart& Native() { return native::Shared<Autostart>(NewNative); }

bool Enabled() { return Native().Enabled(); }
Error Set(bool on, const std::string& program) { return Native().Set(on, program); }
std::string ProgramFile() { return Native().ProgramFile(); }

}  // namespace vesk::autostart
