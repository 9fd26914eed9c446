#pragma once
// The WebRTC guard: a page script, shipped inside the executable, that the main window runs
// at document start in every frame. It takes the WebRTC entry points away from every frame
// below the app's own top document and from plugin-pane documents.
#include <string>

namespace tarvo::shell {

// The script's text, handed to the web view unchanged. Any thread.
const std::string& webrtc_guard_script();

}  // namespace tarvo::shell
