/*
 * Builds the progress payload for an installation stage and hands it to the receiver, if there is
 * one.
 */
#include "localdaemon/install_stage.hpp"

namespace tarvo::conn::localdaemon {

nlohmann::ordered_json install_stage_payload(const InstallStage& stage) {
    using Kind = InstallStage::Kind;
    // The ordered object keeps keys in insertion order, so phase must be assigned first in each
    // case.
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    switch (stage.kind) {
        case Kind::Downloading:
            payload["phase"] = "downloading";
            payload["downloaded"] = stage.downloaded;
            // Without a declared length the key is absent rather than null, so a receiver must
            // test for it.
            if (stage.total) payload["total"] = *stage.total;
            break;
        case Kind::Verifying:
            payload["phase"] = "verifying";
            break;
        case Kind::Placing:
            payload["phase"] = "placing";
            break;
        case Kind::Registering:
            payload["phase"] = "registering";
            break;
        case Kind::Starting:
            payload["phase"] = "starting";
            break;
        case Kind::Done:
            payload["phase"] = "done";
            break;
        case Kind::Failed:
            payload["phase"] = "failed";
            payload["message"] = stage.message;
            break;
    }
    return payload;
}

void emit_install_stage(const InstallEmitter& emit, const InstallStage& stage) {
    // An empty emitter is allowed and skips building the payload; calling it would throw
    // std::bad_function_call.
    if (emit) emit(install_stage_payload(stage));
}

}  // namespace tarvo::conn::localdaemon
