// "Devices paired with <machine>": the panel that mints a short-lived pairing code with its QR and
// the CA words to compare (over loopback only), and the editor of the devices already paired.

import { useCallback, useEffect, useMemo, useState } from 'react';
import { isUnsupportedRefusal } from '../../../core/controlError';
import type { RequestType } from '../../../core/protocol';
import { fingerprintWords } from '../../../pairing/fingerprintWords';
import {
  ADDRESS_KIND_NAMES,
  countdownText,
  DEVICE_SCOPES,
  fleetNotKept,
  groupedCode,
  lastSeenNote,
  parsePairedDevices,
  parsePairMint,
  parseSetScopesReply,
  secondsLeft,
  shortSerial,
  stampNote,
  toggledScopes,
  type PairedDevice,
  type PairMintReply,
} from '../../../settings/pairedDevices';
import { ConfirmDialog } from '../../kit/DialogShell';
import { FleetDeviceApprovals } from '../../fleet/FleetApprovals';
import { Select } from '../../kit/controls';
import { useSecondClock } from '../../kit/secondClock';
import { SettingsGroup, SettingsPanelHead, SettingsRow } from '../SettingsRow';
import { PairQr } from './PairQr';
import { useAutoAllowJoins, type OpenPairing } from '../../../workspaces/fleetApprovalHooks';
import { writeFleetFields } from '../../../workspaces/fleetCarrier';

const writeDeviceFields = (values: Readonly<Record<string, unknown>>, fleetId: string) =>
  writeFleetFields(values, fleetId);

export type QuietRequest = (
  type: RequestType,
  params?: Record<string, unknown>,
) => Promise<unknown>;

const messageOf = (e: unknown, fallback: string) =>
  e instanceof Error && e.message !== '' ? e.message : fallback;

const NOT_STORED = 'The machine did not say what it stored.';

interface RowState {
  error?: string;
  fleetNote?: boolean;
}

export function DeviceRows(props: {
  request: QuietRequest | null;
  now: number;
  /** This connection's own device serial, when it is a paired device. */
  ownSerial: string | null;
  denied: string | null;
}) {
  const { request } = props;
  const [devices, setDevices] = useState<PairedDevice[] | null | 'absent'>(null);
  const [rows, setRows] = useState<Record<string, RowState>>({});
  const [asking, setAsking] = useState<
    | { kind: 'own'; device: PairedDevice; scopes: string[] }
    | { kind: 'revoke'; device: PairedDevice }
    | null
  >(null);
  const [round, setRound] = useState(0);
  const reread = useCallback(() => setRound((n) => n + 1), []);
  useEffect(() => {
    if (request === null || props.denied !== null) return undefined;
    let live = true;
    request('devices.list').then(
      (reply) => {
        if (live) setDevices(parsePairedDevices(reply) ?? 'absent');
      },
      () => {
        if (live) setDevices('absent');
      },
    );
    return () => {
      live = false;
    };
  }, [request, props.denied, round]);
  if (props.denied !== null)
    return (
      <SettingsGroup title="Paired devices">
        <p className="machine-note">{props.denied}</p>
      </SettingsGroup>
    );
  if (request === null || devices === 'absent') return null;
  const setRow = (serial: string, state: RowState) =>
    setRows((all) => ({ ...all, [serial]: state }));
  const saveScopes = (device: PairedDevice, scopes: string[]) => {
    setRow(device.serial, {});
    request('devices.set_scopes', { serial: device.serial, scopes }).then(
      (reply) => {
        const parsed = parseSetScopesReply(reply);
        const stored = parsed.device;
        if (stored === null) {
          setRow(device.serial, { error: NOT_STORED });
          return;
        }
        setDevices((list) =>
          Array.isArray(list) ? list.map((d) => (d.serial === device.serial ? stored : d)) : list,
        );
        setRow(device.serial, fleetNotKept(parsed) ? { fleetNote: true } : {});
      },
      (e: unknown) =>
        setRow(device.serial, { error: messageOf(e, 'The machine refused the change.') }),
    );
  };
  const revoke = (device: PairedDevice) => {
    setRow(device.serial, {});
    request('devices.revoke', { serial: device.serial }).then(
      (reply) => {
        if (parseSetScopesReply(reply).device === null)
          setRow(device.serial, { error: NOT_STORED });
        else reread();
      },
      (e: unknown) =>
        setRow(device.serial, { error: messageOf(e, 'The machine refused the revoke.') }),
    );
  };
  return (
    <SettingsGroup title="Paired devices">
      {devices === null ? (
        <p className="machine-note">Reading paired devices.</p>
      ) : devices.length === 0 ? (
        <p className="machine-note">No paired devices.</p>
      ) : (
        devices.map((device) => {
          const own = props.ownSerial !== null && device.serial === props.ownSerial;
          const state = rows[device.serial] ?? {};
          return (
            <div className="device-row" key={device.serial} data-device={device.serial}>
              <div className="pair-line">
                <strong>{device.name}</strong>
                {device.connected === true && <span className="device-connected">Connected</span>}
                {device.revoked === true && <span className="pill">Revoked</span>}
                <span className="machine-note" title={device.serial}>
                  {shortSerial(device.serial)}
                </span>
                <span className="machine-note">
                  {stampNote('Paired', device.paired_at, props.now)}
                </span>
                <span className="machine-note">{lastSeenNote(device.last_seen, props.now)}</span>
                {device.grandfathered === true && (
                  <span className="machine-note">paired before scopes</span>
                )}
              </div>
              <div className="device-scopes" role="group" aria-label={`Scopes of ${device.name}`}>
                {DEVICE_SCOPES.map(({ scope, label }) => {
                  const locked = scope === 'view' || device.revoked === true;
                  const title =
                    device.revoked === true
                      ? 'Revoked; scopes apply only if the device is paired again'
                      : scope === 'view'
                        ? 'Every device can see; revoke it to remove access'
                        : undefined;
                  return (
                    <label key={scope} title={title}>
                      <input
                        type="checkbox"
                        checked={scope === 'view' || device.scopes.includes(scope)}
                        disabled={locked}
                        onChange={(event) => {
                          if (locked) return;
                          const next = toggledScopes(
                            device.scopes,
                            scope,
                            event.currentTarget.checked,
                          );
                          if (own) setAsking({ kind: 'own', device, scopes: next });
                          else saveScopes(device, next);
                        }}
                      />
                      {label}
                    </label>
                  );
                })}
              </div>
              <p className="machine-note">
                Terminal access is a full shell as your user, including provider credentials in the
                environment and files in your home folder.
              </p>
              {state.fleetNote === true && (
                <p className="machine-note">
                  Saved on this machine, but not kept in the fleet: it may change back. The daemon
                  log says why.
                </p>
              )}
              {state.error !== undefined && (
                <p className="settings-field-error" role="alert">
                  {state.error}
                </p>
              )}
              {own ? (
                <p className="machine-note">This device; remove the machine to revoke it.</p>
              ) : (
                <div>
                  <button
                    type="button"
                    className="button button-danger"
                    disabled={device.revoked === true}
                    title={device.revoked === true ? 'Already revoked' : undefined}
                    onClick={() => setAsking({ kind: 'revoke', device })}
                  >
                    Revoke
                  </button>
                </div>
              )}
            </div>
          );
        })
      )}
      {asking?.kind === 'own' && (
        <ConfirmDialog
          title="Change the device you are using?"
          body="This is the device you are using. Narrowing it disconnects you; you reconnect with the new scopes."
          confirmLabel="Change scopes"
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setAsking(null);
            saveScopes(asking.device, asking.scopes);
          }}
        />
      )}
      {asking?.kind === 'revoke' && (
        <ConfirmDialog
          title="Revoke this device?"
          body={`${asking.device.name}: It can no longer connect to this machine and every connection it holds closes. Pairing it again is the only way back.`}
          confirmLabel="Revoke device"
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setAsking(null);
            revoke(asking.device);
          }}
        />
      )}
    </SettingsGroup>
  );
}

type MintState =
  | { kind: 'idle' }
  | { kind: 'busy' }
  | { kind: 'code'; reply: PairMintReply; mintedAt: number }
  | { kind: 'failed'; text: string }
  | { kind: 'no-listener'; text: string }
  | { kind: 'unknown' };

const CUSTOM = '__custom__';

export function PairDevicePanel(props: { request: QuietRequest | null; daemonId?: string }) {
  const { request } = props;
  const [state, setState] = useState<MintState>({ kind: 'idle' });
  const [host, setHost] = useState<{ value: string; edited: boolean }>({
    value: '',
    edited: false,
  });
  const [custom, setCustom] = useState(false);
  const [copied, setCopied] = useState(false);
  const live = state.kind === 'code' ? state.reply : null;
  const now = useSecondClock((t) => live !== null && secondsLeft(live.expires_at, t) > 0);
  const open = useMemo((): OpenPairing | null => {
    if (state.kind !== 'code' || request === null) return null;
    const expiresAt = Date.parse(state.reply.expires_at);
    return {
      mintedAt: state.mintedAt,
      expiresAt: Number.isFinite(expiresAt) ? expiresAt : state.mintedAt,
      daemonId: props.daemonId,
      request: (type) => request(type),
    };
  }, [state, request, props.daemonId]);
  // A device that pairs here with this code and then asks to use the fleet is let in at once.
  const autoAllowed = useAutoAllowJoins(
    live !== null && secondsLeft(live.expires_at, now) > 0 ? open : null,
    writeDeviceFields,
  );
  const mint = (forHost: string) => {
    if (request === null) return;
    setState({ kind: 'busy' });
    setCopied(false);
    const trimmed = forHost.trim();
    request('pair.mint', trimmed === '' ? {} : { host: trimmed }).then(
      (reply) => {
        const parsed = parsePairMint(reply);
        if (parsed === null) {
          setState({ kind: 'failed', text: 'The machine did not answer with a pairing code.' });
          return;
        }
        setState({ kind: 'code', reply: parsed, mintedAt: Date.now() });
        setHost((h) => (h.edited ? h : { value: parsed.host, edited: false }));
      },
      (e: unknown) => {
        if (isUnsupportedRefusal(e)) setState({ kind: 'unknown' });
        else if (e instanceof Error && (e as { code?: string }).code === 'invalid_state')
          setState({ kind: 'no-listener', text: e.message });
        else
          setState({ kind: 'failed', text: messageOf(e, 'The machine refused to mint a code.') });
      },
    );
  };
  if (request === null || state.kind === 'unknown') return null;
  const left = live === null ? 0 : secondsLeft(live.expires_at, now);
  const addresses = live?.addresses;
  const words = live === null ? [] : fingerprintWords(live.ca_fingerprint);
  const listedHost = addresses?.some((a) => a.host === host.value) ? host.value : CUSTOM;
  const hostField = (label: string) => (
    <SettingsRow label={label} htmlFor="pair-host">
      <form
        className="pair-line"
        onSubmit={(event) => {
          event.preventDefault();
          mint(host.value);
        }}
      >
        <input
          id="pair-host"
          className="settings-field"
          placeholder="this machine"
          value={host.value}
          onChange={(event) => setHost({ value: event.currentTarget.value, edited: true })}
        />
        <button type="submit" className="button">
          Use this host
        </button>
      </form>
    </SettingsRow>
  );
  return (
    <div className="pair-panel" data-testid="pair-panel">
      <SettingsGroup title="Pair a device">
        <SettingsRow
          label="Terminal access"
          stacked
          description="A paired device with terminal access has a full shell as your user, including provider credentials in the environment and files in your home folder."
        />
        {state.kind === 'no-listener' ? (
          <p className="machine-note" role="status">
            {state.text} See docs/REMOTE-SETUP.md for turning remote access on.
          </p>
        ) : (
          <>
            {addresses !== undefined ? (
              <>
                <SettingsRow
                  label="Host"
                  description="Changing the host mints a new code, because the link carries it."
                >
                  <Select
                    id="pair-host-choice"
                    label="Host"
                    value={custom ? CUSTOM : listedHost}
                    options={[
                      ...addresses.map((a) => ({
                        value: a.host,
                        label: ADDRESS_KIND_NAMES[a.kind],
                        hint: a.host,
                      })),
                      { value: CUSTOM, label: 'Custom' },
                    ]}
                    onChange={(next) => {
                      if (next === CUSTOM) {
                        setCustom(true);
                        setHost({ value: live?.host ?? host.value, edited: true });
                        return;
                      }
                      setCustom(false);
                      setHost({ value: next, edited: true });
                      mint(next);
                    }}
                  />
                </SettingsRow>
                {custom && hostField('Custom host')}
              </>
            ) : (
              hostField('Host')
            )}
            {(live === null || left === 0) && (
              <SettingsRow label="Pairing code">
                <button
                  type="button"
                  className="button button-primary"
                  disabled={state.kind === 'busy'}
                  onClick={() => mint(host.value)}
                >
                  {live === null ? 'Mint a pairing code' : 'Mint again'}
                </button>
              </SettingsRow>
            )}
            {state.kind === 'failed' && (
              <p className="settings-field-error" role="alert">
                {state.text}
              </p>
            )}
          </>
        )}
      </SettingsGroup>
      {live !== null && state.kind !== 'no-listener' && (
        <>
          <SettingsGroup title="The code">
            <SettingsRow label="Code" description={countdownText(left)}>
              <span className="pair-code" data-testid="pair-code">
                {groupedCode(live.code)}
              </span>
            </SettingsRow>
            <p className="machine-note machine-warn">
              Anyone who photographs this screen before the code expires can pair.
            </p>
            <p className="machine-note">
              On the device: host {live.host}, port {live.port}, code {groupedCode(live.code)}
            </p>
            <SettingsRow label="Scan or open the link" stacked>
              <div className="pair-line">
                <PairQr size={live.qr.size} rows={live.qr.rows} />
                <code className="pair-link" data-testid="pair-uri">
                  {live.uri}
                </code>
                <button
                  type="button"
                  className="button"
                  aria-label="Copy the pairing link"
                  onClick={() => {
                    void navigator.clipboard?.writeText(live.uri).then(
                      () => setCopied(true),
                      () => {},
                    );
                  }}
                >
                  {copied ? 'Copied' : 'Copy'}
                </button>
              </div>
            </SettingsRow>
          </SettingsGroup>
          <SettingsGroup title="Fingerprint">
            <SettingsRow
              label="Six words to compare"
              description="The device shows the same six words while it pairs."
            >
              <span className="pair-words" data-testid="pair-words">
                {(words.length > 0 ? words : live.words).join(' ')}
              </span>
            </SettingsRow>
            {autoAllowed.map((name) => (
              <p key={name} className="machine-note" role="status">
                <bdi>{name}</bdi> can use your other machines too.
              </p>
            ))}
          </SettingsGroup>
        </>
      )}
    </div>
  );
}

export function PairedDevicesSection(props: {
  machineName: string;
  request: QuietRequest | null;
  loopback: boolean;
  ownSerial: string | null;
  denied: string | null;
  now: number;
  /** The machine's daemon id, so a pairing here can let a fleet's ask in. */
  daemonId?: string;
}) {
  return (
    <section className="machine-section" aria-label={`Devices paired with ${props.machineName}`}>
      <SettingsPanelHead
        title={`Devices paired with ${props.machineName}`}
        description=""
        scoped={false}
      />
      {props.loopback && props.denied === null && (
        <PairDevicePanel request={props.request} daemonId={props.daemonId} />
      )}
      {props.denied === null && <FleetDeviceApprovals />}
      <DeviceRows
        request={props.request}
        now={props.now}
        ownSerial={props.ownSerial}
        denied={props.denied}
      />
    </section>
  );
}
