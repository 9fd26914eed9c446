#include "native_document.hpp"

#include "random_token.hpp"

namespace tarvo::shell {
namespace {

// Publishes `next` as the current document: every waiter on the channel sees a new version.
void publish(NativeAdminState& state, NativeDocument next) {
    state.document = std::move(next);
    ++state.version;
}

}  // namespace

std::expected<std::string, std::string> draw_document_nonce() { return conn::random_hex_token(32); }

std::optional<IssuedDocument> replace_native_document(NativeAdminState& state,
                                                      std::optional<std::string> nonce) {
    std::lock_guard lock(state.mutex);
    const std::uint64_t current = state.document.generation;
    const std::uint64_t next = current == UINT64_MAX ? current : current + 1;
    if (next >= kMaxDocumentGeneration) nonce.reset();
    publish(state, NativeDocument{nonce, next, true});
    if (!nonce) return std::nullopt;
    return IssuedDocument{*nonce, next};
}

std::optional<IssuedDocument> issue_native_document(NativeAdminState& state,
                                                    const NonceSource& draw) {
    auto nonce = draw();
    return replace_native_document(
        state, nonce ? std::optional<std::string>(std::move(*nonce)) : std::nullopt);
}

void clear_native_document(NativeAdminState& state) {
    (void)replace_native_document(state, std::nullopt);
}

void settle_native_document(NativeAdminState& state) {
    std::lock_guard lock(state.mutex);
    if (!state.document.pending) return;
    NativeDocument settled = state.document;
    settled.pending = false;
    publish(state, std::move(settled));
}

void revoke_native_document(NativeAdminState& state,
                            const std::optional<IssuedDocument>& expected) {
    std::lock_guard lock(state.mutex);
    const NativeDocument& current = state.document;
    if (expected && (!current.nonce || current.generation != expected->generation ||
                     *current.nonce != expected->nonce))
        return;
    // Built without the nonce rather than copied and cleared: GCC 12 at -O3 takes the copy's
    // cleared string for one read uninitialised, which fails the release build.
    publish(state, NativeDocument{
                       .nonce = std::nullopt,
                       .generation = current.generation,
                       .pending = current.pending,
                   });
}

void revoke_any_native_document(NativeAdminState& state) {
    revoke_native_document(state, std::nullopt);
}

void revoke_current_native_document(NativeAdminState& state, const IssuedDocument& issued) {
    revoke_native_document(state, issued);
}

std::string native_document_script(const IssuedDocument& document) {
    const std::string generation = std::to_string(document.generation);
    return "(() => { const old = window.__TARVO_NATIVE_DOCUMENT__; if (!old || old.generation < " +
           generation +
           ") Object.defineProperty(window, '__TARVO_NATIVE_DOCUMENT__', { value: Object.freeze({ "
           "generation: " +
           generation + ", nonce: '" + document.nonce + "' }), configurable: true }); })()";
}

NativeDocument current_native_document(NativeAdminState& state) {
    std::lock_guard lock(state.mutex);
    return state.document;
}

}  // namespace tarvo::shell
