// The dialog around a CLI's own sign-in: what to do, the terminal it runs in on the machine, and
// where it stands. The login stays with the CLI on its machine.

import type { ReactNode } from 'react';
import { DialogShell } from '../ui/kit/DialogShell';
import type { SignInPhase } from './claudeSignIn';
import './signIn.css';

export interface SignInDialogProps {
  cli: string;
  provider: string;
  steps?: readonly string[];
  machineName: string;
  phase: SignInPhase;
  terminal: ReactNode;
  onHide: () => void;
  onCancel: () => void;
  onRetry: () => void;
  onClose: () => void;
}

export function signInSteps(vendor: string, cli: string, provider: string): string[] {
  if (vendor === 'codex')
    return [
      'Open the link the Codex CLI shows below in a browser on any device.',
      'Sign in to OpenAI with your own account and enter the code shown in the terminal on that page.',
      'Come back here. Tarvo checks Codex again when the sign-in terminal closes.',
    ];
  return [
    `Open the link the CLI shows below. It opens ${provider}'s own sign-in page.`,
    'Sign in there with your own account. If the page gives you a code, paste it into the terminal below.',
    `Come back here. Tarvo asks ${cli} again when its sign-in ends.`,
  ];
}

export function signInStatus(phase: SignInPhase, cli: string, machine: string): string {
  switch (phase) {
    case 'opening':
      return `Opening a terminal on ${machine}…`;
    case 'waiting':
      return 'Waiting for you to finish in the browser';
    case 'checking':
      return `Checking whether ${cli} is signed in on ${machine}…`;
    case 'failed':
      return 'The sign-in stopped before it finished. The terminal shows why.';
    case 'ended':
      return `${cli} still reports signed out on ${machine}.`;
    case 'signed_in':
      return `${cli} is signed in on ${machine}`;
  }
}

function tone(phase: SignInPhase): 'waiting' | 'attention' | 'ok' {
  if (phase === 'failed' || phase === 'ended') return 'attention';
  return phase === 'signed_in' ? 'ok' : 'waiting';
}

export function SignInDialog(props: SignInDialogProps) {
  const { cli, machineName: machine, phase } = props;
  const over = phase === 'failed' || phase === 'ended';
  const steps = props.steps ?? signInSteps('', cli, props.provider);
  return (
    <DialogShell
      title={`Sign in to ${cli} on ${machine}`}
      width="wide"
      scrim="above"
      onCancel={over ? props.onClose : props.onHide}
    >
      <div className="sign-in">
        <p className="sign-in-lede">
          {cli}&apos;s own sign-in is running on {machine}. Finish it in a browser on any device,
          this computer or your phone.
        </p>
        <ol className="sign-in-steps">
          {steps.map((step) => (
            <li key={step}>{step}</li>
          ))}
        </ol>
        <section className="sign-in-terminal" aria-label={`Terminal on ${machine}`}>
          <h3 className="sign-in-heading">Terminal on {machine}</h3>
          <div className="sign-in-screen">{props.terminal}</div>
        </section>
        <p className="sign-in-status" role="status" data-tone={tone(phase)} data-phase={phase}>
          {signInStatus(phase, cli, machine)}
        </p>
        <p className="sign-in-note">
          The login {cli} saves stays on {machine}. Tarvo never reads or stores it.
        </p>
        <div className="sign-in-actions">
          {over ? (
            <>
              <button type="button" className="button" onClick={props.onClose}>
                Not now
              </button>
              <button type="button" className="button button-primary" onClick={props.onRetry}>
                Try again
              </button>
            </>
          ) : (
            <>
              <button type="button" className="button" onClick={props.onCancel}>
                Cancel sign-in
              </button>
              <button type="button" className="button button-primary" onClick={props.onHide}>
                Hide, keep waiting
              </button>
            </>
          )}
        </div>
      </div>
    </DialogShell>
  );
}
