// A pin refusal, as an alert the person dismisses.

export function PinNotice({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div className="pin-notice" role="alert">
      <span>{text}</span>
      <button type="button" className="button pin-small" onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}
