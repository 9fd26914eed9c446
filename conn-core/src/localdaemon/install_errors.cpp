/*
 * Turns the installation's errors into display text and converts them between layers. I/O errors
 * are sorted into image errors by their kind, and image errors, job refusals and the
 * already-running marker can be packed back into I/O errors as typed payloads. Step errors become
 * a sentence that the download error's Script kind passes on unchanged. The functions share no
 * state and work only on their arguments.
 */
#include "localdaemon/install_errors.hpp"

#include <utility>

#include "text.hpp"

namespace tarvo::conn::localdaemon {

std::string to_string(const ImageError& error) {
    switch (error.kind) {
        case ImageError::Kind::InvalidProvenance: return "image provenance refused: " + error.detail;
        case ImageError::Kind::UnsupportedVolume: return "unsupported provenance volume: " + error.detail;
        case ImageError::Kind::TransactionUncertain: return "daemon transaction is uncertain: " + error.detail;
        case ImageError::Kind::UnqualifiedRunningImageIdentity:
            return "running native client image identity has not been qualified";
        // Io leaves the switch so that the function ends in a return, which also serves a kind
        // value outside the enumeration. The switches below that break on their last case work the
        // same way.
        case ImageError::Kind::Io: break;
    }
    // An Io error built without its I/O error still gives text, with nothing after the colon.
    return "image filesystem operation failed: " + (error.io ? error.io->text() : std::string());
}

std::string debug_string(const ImageError& error) {
    switch (error.kind) {
        case ImageError::Kind::InvalidProvenance:
            return "InvalidProvenance(" + quoted(error.detail, QuoteForm::debug) + ")";
        case ImageError::Kind::UnsupportedVolume:
            return "UnsupportedVolume(" + quoted(error.detail, QuoteForm::debug) + ")";
        case ImageError::Kind::TransactionUncertain:
            return "TransactionUncertain(" + quoted(error.detail, QuoteForm::debug) + ")";
        case ImageError::Kind::UnqualifiedRunningImageIdentity: return "UnqualifiedRunningImageIdentity";
        case ImageError::Kind::Io: break;
    }
    if (!error.io) return "Io";
    return "Io(" + std::string(os::to_string(error.io->kind())) + ": " +
           quoted(error.io->text(), QuoteForm::debug) + ")";
}

// Only Io keeps the whole I/O error. The other two results keep its text alone, so a caller can no
// longer tell not found from invalid data.
ImageError image_error_from_io(const os::IoError& error) {
    switch (error.kind()) {
        case os::IoErrorKind::not_found:
        case os::IoErrorKind::invalid_data: return ImageError::invalid_provenance(error.text());
        case os::IoErrorKind::unsupported: return ImageError::unsupported_volume(error.text());
        default: return ImageError::from_io(error);
    }
}

// Unsupported stays a statement about the volume. Not found, which image_error_from_io would call
// invalid provenance, is reported here as an uncertain transaction.
ImageError uncertain_from_io(const os::IoError& error) {
    if (error.kind() == os::IoErrorKind::unsupported) return image_error_from_io(error);
    return ImageError::transaction_uncertain(error.text());
}

std::string to_string(const AlreadyRunning&) { return "another update of the local daemon is already running"; }

os::IoError io_error_from_image_error(os::IoErrorKind kind, ImageError error) {
    // The text is taken before the error is moved into the payload. Building both inside the call
    // would leave their order open, and the text could be read from a moved-from error.
    std::string text = to_string(error);
    return os::IoError::with_payload(kind, std::move(error), std::move(text));
}

os::IoError io_error_from_job_refusal(os::IoErrorKind kind, JobRefusal refusal) {
    std::string text = refusal.text;
    return os::IoError::with_payload(kind, std::move(refusal), std::move(text));
}

os::IoError io_error_already_running(os::IoErrorKind kind) {
    // The marker has no fields, so its type is all that a reader of the payload learns.
    return os::IoError::with_payload(kind, AlreadyRunning{}, to_string(AlreadyRunning{}));
}

std::string to_string(const DaemonDownloadError& error) {
    using Kind = DaemonDownloadError::Kind;
    switch (error.kind) {
        case Kind::ServerUnreachable:
            return "could not reach the Tarvo update server to look up the daemon (" + error.text + ")";
        case Kind::NotAManifest:
            return "the Tarvo update server answered with something that is not a release manifest (" + error.text +
                   ")";
        case Kind::NoBuild: return "this release has no daemon build for " + error.text;
        case Kind::DownloadFailed: return "downloading the daemon failed (" + error.text + ")";
        case Kind::UntrustedHost: return "the daemon download is not on the update host";
        case Kind::NotSigned: return "the downloaded daemon is not signed by Tarvo";
        case Kind::Write: return "could not write the downloaded daemon (" + error.text + ")";
        // The text is already a whole sentence, so a prefix would double it.
        case Kind::Script: return error.text;
        case Kind::Unavailable: break;
    }
    return "this device cannot install a daemon: " + error.text;
}

NativeInstallError step_error(std::string step, std::string message, std::string detail) {
    return NativeInstallError{.step = std::move(step), .message = std::move(message), .detail = std::move(detail)};
}

std::string to_string(const NativeInstallError& error) {
    // A named step gives, for step "copy" and message "disk full", "the daemon installer failed at
    // the copy step: disk full". The literal "unknown" means that no step was reached, and the
    // wording says so.
    if (error.step != "unknown") {
        std::string text = "the daemon installer failed at the " + error.step + " step";
        if (!error.message.empty()) text += ": " + error.message;
        return text;
    }
    if (error.message.empty()) return "the daemon installer stopped before its first step and left no output";
    return "the daemon installer stopped before its first step: " + error.message;
}

// Works on its own copy and leaves step and detail as they were. "port busy" with "try again"
// becomes "port busy; try again"; an empty message takes the sentence without the separator.
NativeInstallError append_step_message(NativeInstallError error, std::string_view sentence) {
    if (error.message.empty()) {
        error.message = std::string(sentence);
    } else {
        error.message += "; ";
        error.message += sentence;
    }
    return error;
}

}  // namespace tarvo::conn::localdaemon
