/*
 * Copies the embedded guard script into one string at first use.
 */
#include "webrtc_guard.hpp"

#include "webrtc_guard_source.hpp"

namespace tarvo::shell {

const std::string& webrtc_guard_script() {
    static const std::string script(generated::kWebrtcGuardSource);
    return script;
}

}  // namespace tarvo::shell
