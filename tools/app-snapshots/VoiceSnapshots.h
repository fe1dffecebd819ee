#pragma once
// The voice-message view's snapshots: docs/voice-form.png, voice-sending.png
// and voice-sent.png under `out`.
#include <string>

namespace platform::ui {
class Window;
}

bool snapshotVoiceView(platform::ui::Window& window, const std::string& out);
