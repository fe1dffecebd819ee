#pragma once
// Reference-counted start-up of SDL's audio subsystem, shared by every SDL
// audio user in the process. Internal.

namespace platform {

bool sdlAudioAcquire();
void sdlAudioRelease();

} // namespace platform
