#pragma once
// Standard streams for the command-line modes of a windowed program.

namespace vesk::ospath {

// Windows starts a windowed program without a console: standard streams that are
// not redirected go to the console of the program that started it, if any, in
// UTF-8. Nothing to do elsewhere.
void UseParentConsole();

}  // namespace vesk::ospath
