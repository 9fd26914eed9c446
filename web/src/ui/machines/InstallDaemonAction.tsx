// The offer to install the daemon on this computer, in two shapes over one state machine: the
// first run's "option" and the "row" of the machine lists. Everything it shows comes from the
// shell: the targets, the phases of the install event and the reasons nothing can be installed.

import { useCallback, useEffect, useRef, useState } from 'react';
import { capabilities } from '../../core/platform';
import { errorText, foreignText } from '../../core/text';
import {
  type DaemonInstallApi,
  describeInstall,
  firstAvailableTarget,
  INSTALL_ROW_LABEL,
  INSTALL_TITLE,
  INSTALLED_PREFIX,
  installDecision,
  NATIVE_INSTALL_DETAIL,
  NO_INSTALL_TARGET,
} from '../../machines/installDaemon';
import type { DaemonInstallProgress, LocalDaemonTarget } from '../../machines/records';
import { NO_INSTALL_TRANSPORT } from '../../machines/registry';
import { DesktopGlyph, SaveGlyph } from '../kit/glyphs';
import { InstallTargetChooser } from './InstallTargetChooser';
import '../../pairing/pairing.css';
import '../kit/button.css';
import '../sessionView/firstRun.css';
import './installDaemon.css';

const REASON_CHARS = 240;

export interface InstallDaemonActionProps {
  api: DaemonInstallApi | null;
  variant?: 'option' | 'row';
  /** Why this device must not be installed onto, said in place of the usual detail. */
  blockedReason?: string | null;
}

interface InstallState {
  targets: LocalDaemonTarget[];
  listed: boolean;
  choosing: boolean;
  progress: DaemonInstallProgress | null;
  installed: string | null;
  error: string | null;
  busy: boolean;
}

const IDLE: InstallState = {
  targets: [],
  listed: false,
  choosing: false,
  progress: null,
  installed: null,
  error: null,
  busy: false,
};

function useInstallAction(api: DaemonInstallApi | null, blocked: boolean) {
  const [state, setState] = useState<InstallState>(IDLE);
  const mounted = useRef(true);
  const busy = useRef(false);
  const update = useCallback((change: Partial<InstallState>) => {
    if (mounted.current) setState((s) => ({ ...s, ...change }));
  }, []);
  const canInstall = api !== null && api.canInstall;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  // Listed once when shown.
  useEffect(() => {
    if (!canInstall) return;
    api.targets().then(
      (targets) => update({ targets, listed: true }),
      (failure: unknown) => update({ listed: true, error: errorText(failure) }),
    );
  }, [api, canInstall, update]);

  const install = useCallback(
    (target: LocalDaemonTarget) => {
      if (api === null || busy.current) return;
      busy.current = true;
      // Something shows at once, before the first event lands.
      update({
        busy: true,
        choosing: false,
        error: null,
        installed: null,
        progress: { phase: 'downloading' },
      });
      api
        .install(target.id, (progress) => update({ progress }))
        .then(
          ({ version }) => update({ installed: version }),
          (failure: unknown) => update({ error: errorText(failure) }),
        )
        .finally(() => {
          busy.current = false;
          update({ busy: false, progress: null });
        });
    },
    [api, update],
  );

  const decision = installDecision(state.targets);
  const usable = firstAvailableTarget(state.targets);
  const press = () => {
    if (!canInstall || busy.current || blocked) return;
    if (decision === 'choose') update({ choosing: true });
    else if (usable !== null) install(usable);
  };
  const nothingToDo = usable === null;
  return {
    state,
    canInstall,
    press,
    install,
    closeChooser: () => update({ choosing: false }),
    disabled: canInstall && !blocked && (state.busy || nothingToDo),
  };
}

function detailLine(
  state: InstallState,
  canInstall: boolean,
  blockedReason: string | null,
): string {
  if (blockedReason !== null) return blockedReason;
  if (!canInstall) return NO_INSTALL_TRANSPORT;
  if (state.busy) return describeInstall(state.progress ?? { phase: 'downloading' });
  if (state.installed !== null) return `${INSTALLED_PREFIX}${state.installed}`.trimEnd();
  if (!state.listed) return NATIVE_INSTALL_DETAIL;
  if (firstAvailableTarget(state.targets) === null) {
    const reason = state.targets[0]?.reason ?? '';
    return reason === '' ? NO_INSTALL_TARGET : foreignText(reason, REASON_CHARS);
  }
  return NATIVE_INSTALL_DETAIL;
}

export function InstallDaemonAction({
  api,
  variant = 'option',
  blockedReason = null,
}: InstallDaemonActionProps) {
  const blocked = blockedReason !== null;
  const action = useInstallAction(api, blocked);
  // A phone runs no daemon of its own: every place that offers the install loses it here.
  if (!capabilities().localDaemon) return null;
  const { state, canInstall } = action;
  const detail = detailLine(state, canInstall, blockedReason);
  // Without the desktop app, or when blocked, the reason stays reachable: focusable, not disabled.
  const unavailable = !canInstall || blocked;
  const error = state.error !== null && (
    <p className="install-error" role="alert" data-testid="install-error">
      {state.error}
    </p>
  );
  const chooser = state.choosing && (
    <InstallTargetChooser
      targets={state.targets}
      onChoose={action.install}
      onCancel={action.closeChooser}
    />
  );
  const buttonProps = {
    type: 'button' as const,
    disabled: action.disabled,
    'aria-disabled': unavailable || undefined,
    'aria-busy': state.busy || undefined,
    onClick: action.press,
  };

  if (variant === 'row') {
    // A blocked row is its label and reason only: a titled button beside a reason reads as an offer.
    const row = (
      <div className="machine-choice install-row" data-testid="install-row">
        <span className="machine-choice-icon">
          <DesktopGlyph size={16} />
        </span>
        <span className="machine-choice-text">
          <span className="machine-choice-name">{INSTALL_ROW_LABEL}</span>
          <span className="machine-choice-detail" role={blocked ? undefined : 'status'}>
            {detail}
          </span>
        </span>
        {!blocked && (
          <button {...buttonProps} className="button install-row-button">
            {INSTALL_TITLE}
          </button>
        )}
      </div>
    );
    if (blocked) return row;
    return (
      <div className="install-row-block">
        {row}
        {error}
        {chooser}
      </div>
    );
  }

  return (
    <>
      <button {...buttonProps} className="first-run-row install-option">
        <span className="install-option-title">
          <SaveGlyph size={14} />
          {INSTALL_TITLE}
        </span>
        <span className="first-run-detail" role="status">
          {detail}
        </span>
      </button>
      {error}
      {chooser}
    </>
  );
}
