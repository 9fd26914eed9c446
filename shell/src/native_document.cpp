/*
 * Holds the page's current administrator document and changes it only under the relay's mutex,
 * each time by publishing a whole new document. A page load first publishes a pending document
 * with a higher generation, and settling it later clears the flag, which is when its nonce starts
 * to be accepted. Replacing or revoking a document also takes the relayed connections out under
 * the same lock, then ends them after the lock is released.
 */
#include "native_document.hpp"

#include "random_token.hpp"

namespace tarvo::shell {
namespace {

namespace admin = conn::localdaemon::admin;

// Publishes `next` as the current document: every waiter on the channel sees a new version.
// The caller holds the relay's lock.
void publish(NativeAdminState& state, NativeDocument next) { admin::publish_document(state.relay, std::move(next)); }

}  // namespace

std::expected<std::string, std::string> draw_document_nonce() { return conn::random_hex_token(32); }

std::optional<IssuedDocument> replace_native_document(NativeAdminState& state,
                                                      std::optional<std::string> nonce) {
    admin::ConnectionMap taken;
    std::uint64_t next = 0;
    {
        std::lock_guard lock(state.relay.mutex);
        const std::uint64_t current = state.relay.document.generation;
        // The counter stops at the maximum instead of wrapping to 0, since a page keeps the
        // document with the higher generation.
        next = current == UINT64_MAX ? current : current + 1;
        // With 2^53 - 2 current, the next is 2^53 - 1 and keeps its nonce; one load later it is
        // 2^53 and the page gets none.
        if (next >= kMaxDocumentGeneration) nonce.reset();
        publish(state, NativeDocument{nonce, next, true});
        // Taken in the same locked section as the publish, so no other holder of the mutex sees
        // the new document beside the old page's connections.
        taken = admin::take_connections(state.relay);
    }
    // A new page load ends every relayed connection of the page before it.
    admin::revoke_all(taken);
    if (!nonce) return std::nullopt;
    return IssuedDocument{*nonce, next};
}

std::optional<IssuedDocument> issue_native_document(NativeAdminState& state,
                                                    const NonceSource& draw) {
    // Drawn before the lock is taken. A failed draw still replaces the document, so the previous
    // page's nonce stops being accepted either way.
    auto nonce = draw();
    return replace_native_document(
        state, nonce ? std::optional<std::string>(std::move(*nonce)) : std::nullopt);
}

void clear_native_document(NativeAdminState& state) {
    (void)replace_native_document(state, std::nullopt);
}

void settle_native_document(NativeAdminState& state) {
    std::lock_guard lock(state.relay.mutex);
    // A document already settled is not published again, so waiters see no needless new version.
    if (!state.relay.document.pending) return;
    NativeDocument settled = state.relay.document;
    settled.pending = false;
    publish(state, std::move(settled));
}

void revoke_native_document(NativeAdminState& state,
                            const std::optional<IssuedDocument>& expected) {
    admin::ConnectionMap taken;
    {
        std::lock_guard lock(state.relay.mutex);
        const NativeDocument& current = state.relay.document;
        // Both generation and nonce must match: if generation 7 was issued and a newer load has
        // since published 8, revoking 7 leaves 8 and its connections alone.
        if (expected && (!current.nonce || current.generation != expected->generation ||
                         *current.nonce != expected->nonce))
            return;
        // Built without the nonce rather than copied and cleared: GCC 12 at -O3 takes the copy's
        // cleared string for one read uninitialised, which fails the release build.
        const std::uint64_t generation = current.generation;
        // Generation and pending flag are carried over, so the next load still counts upwards and
        // a load in progress stays pending until it is settled.
        const bool pending = current.pending;
        publish(state, NativeDocument{
                           .nonce = std::nullopt,
                           .generation = generation,
                           .pending = pending,
                       });
        taken = admin::take_connections(state.relay);
    }
    admin::revoke_all(taken);
}

void revoke_any_native_document(NativeAdminState& state) {
    revoke_native_document(state, std::nullopt);
}

void revoke_current_native_document(NativeAdminState& state, const IssuedDocument& issued) {
    revoke_native_document(state, issued);
}

std::string native_document_script(const IssuedDocument& document) {
    const std::string generation = std::to_string(document.generation);
    // The property is configurable so that a later script with a higher generation can define it
    // again; it is not writable, so plain assignment cannot change it. The nonce goes between the
    // quotes unescaped, which relies on it being hex digits.
    return "(() => { const old = window.__TARVO_NATIVE_DOCUMENT__; if (!old || old.generation < " +
           generation +
           ") Object.defineProperty(window, '__TARVO_NATIVE_DOCUMENT__', { value: Object.freeze({ "
           "generation: " +
           generation + ", nonce: '" + document.nonce + "' }), configurable: true }); })()";
}

NativeDocument current_native_document(NativeAdminState& state) {
    std::lock_guard lock(state.relay.mutex);
    return state.relay.document;
}

std::expected<DocumentLease, admin::AdminError> authorize_document(NativeAdminState& state, std::string_view nonce) {
    std::lock_guard lock(state.relay.mutex);
    const NativeDocument& current = state.relay.document;
    // Between the start and the end of a load even the right nonce is answered with `closed`.
    if (current.pending || !current.nonce || *current.nonce != nonce)
        return std::unexpected(admin::admin_error(admin::AdminErrorKind::closed));
    return DocumentLease{state.relay.version};
}

std::expected<void, admin::AdminError> lease_is_current(NativeAdminState& state, const DocumentLease& lease) {
    std::lock_guard lock(state.relay.mutex);
    return admin::lease_current_locked(state.relay, lease);
}

}  // namespace tarvo::shell
