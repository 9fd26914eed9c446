import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DaemonInstallApi } from '../machines/installDaemon';
import type { DiscoveredMachine, Machine } from '../machines/records';
import type { PairInput } from '../machines/registry';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { NO_HOST_DEVICE_NAME } from './deviceName';
import { EXPIRED_MESSAGE, PASTE_HINT_MESSAGE } from './pairForm';
import { CODE_REFUSED_MESSAGE, PairError } from './pairErrors';
import { PairMachineForm, type PairMachineFormProps } from './PairMachineForm';
import { buildPairUri } from './pairUri';

// Every test draws the whole sheet: room for a loaded machine, in this file only.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 15_000 });

const FP = `sha256:${'3c'.repeat(32)}`;
const OTHER_FP = `sha256:${'9d'.repeat(32)}`;
const NOW = Date.UTC(2030, 0, 1) / 1000;

function machine(fp = FP): Machine {
  return { id: 'm1', name: 'build box', host: 'box.lan', port: 9701, caFingerprint: fp };
}

/** A pairing call the test settles by hand. */
function scriptedPair() {
  const calls: PairInput[] = [];
  let settle: { resolve: (m: Machine) => void; reject: (e: unknown) => void } | null = null;
  const onPair = vi.fn(
    (input: PairInput) =>
      new Promise<Machine>((resolve, reject) => {
        calls.push(input);
        settle = { resolve, reject };
      }),
  );
  return {
    onPair,
    calls,
    resolve: (m: Machine) => act(async () => settle!.resolve(m)),
    reject: (e: unknown) => act(async () => settle!.reject(e)),
  };
}

function renderSheet(props: Partial<PairMachineFormProps> = {}) {
  const pair = scriptedPair();
  const onCancel = vi.fn();
  render(
    <DialogStackProvider>
      <PairMachineForm
        onPair={pair.onPair}
        onCancel={onCancel}
        discover={null}
        resolveDeviceName={() => 'laptop'}
        {...props}
      />
    </DialogStackProvider>,
  );
  return { pair, onCancel };
}

const box = (n: number) => screen.getByLabelText(`Pairing code digit ${n}`) as HTMLInputElement;
const boxValues = () => Array.from({ length: 8 }, (_, i) => box(i + 1).value).join('');
const hostField = () => screen.getByPlaceholderText('10.0.0.5') as HTMLInputElement;
const portField = () => screen.getByLabelText('Port') as HTMLInputElement;
const pairButton = () => screen.getByRole('button', { name: 'Pair' });

function typeCode(code: string) {
  code.split('').forEach((digit, i) => fireEvent.change(box(i + 1), { target: { value: digit } }));
}

function paste(target: Element, text: string) {
  fireEvent.paste(target, { clipboardData: { getData: () => text } });
}

function pairLink(overrides: Partial<Parameters<typeof buildPairUri>[0]> = {}) {
  return buildPairUri({
    host: 'box.lan',
    port: 9702,
    code: '24681357',
    fp: FP,
    exp: NOW + 277,
    name: 'Build box',
    ...overrides,
  });
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the code boxes', () => {
  it('pairs once when the eighth digit is followed at once by Enter', async () => {
    const { pair } = renderSheet();
    fireEvent.change(hostField(), { target: { value: ' box.lan ' } });
    typeCode('12345678');
    fireEvent.keyDown(box(8), { key: 'Enter' });
    fireEvent.submit(pairButton());
    expect(pair.onPair).toHaveBeenCalledTimes(1);
    expect(pair.calls[0]).toEqual({
      host: 'box.lan',
      port: 9701,
      code: '12345678',
      deviceName: 'laptop',
    });
    expect(box(1).matches(':disabled')).toBe(true);
    expect(screen.getByRole('button', { name: 'Close' })).toHaveProperty('disabled', true);
    await pair.resolve(machine());
    expect(pair.onPair).toHaveBeenCalledTimes(1);
  });

  it('moves with the keys, keeps the last digit typed, and clears backwards', () => {
    renderSheet();
    fireEvent.change(box(1), { target: { value: '7' } });
    expect(document.activeElement).toBe(box(2));
    fireEvent.change(box(2), { target: { value: 'x' } });
    expect([box(2).value, document.activeElement]).toEqual(['', box(2)]);
    fireEvent.change(box(2), { target: { value: '45' } });
    expect([box(2).value, document.activeElement]).toEqual(['5', box(3)]);
    fireEvent.keyDown(box(3), { key: 'Backspace' });
    expect([box(2).value, document.activeElement]).toEqual(['', box(2)]);
    fireEvent.keyDown(box(2), { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(box(1));
    fireEvent.keyDown(box(1), { key: 'Backspace' });
    expect([boxValues(), document.activeElement]).toEqual(['', box(1)]);
    fireEvent.keyDown(box(1), { key: 'ArrowLeft' });
    expect(document.activeElement).toBe(box(1));
  });

  it('takes a pasted code written in two dashed groups into all eight boxes', async () => {
    const { pair } = renderSheet();
    fireEvent.change(hostField(), { target: { value: 'box.lan' } });
    paste(box(3), '1234567');
    expect(boxValues()).toBe('');
    paste(hostField(), '1234-5678');
    expect(boxValues()).toBe('');
    paste(box(3), ' 1234-5678 ');
    expect(boxValues()).toBe('12345678');
    expect(document.activeElement).toBe(box(8));
    expect(pair.calls).toEqual([
      { host: 'box.lan', port: 9701, code: '12345678', deviceName: 'laptop' },
    ]);
  });

  it('does not send eight digits while the rest of the sheet is not ready', () => {
    const { pair } = renderSheet();
    fireEvent.change(portField(), { target: { value: '' } });
    fireEvent.change(hostField(), { target: { value: 'box.lan' } });
    typeCode('12345678');
    expect(pair.onPair).not.toHaveBeenCalled();
    fireEvent.click(pairButton());
    expect(screen.getByTestId('pair-error').textContent).toBe(
      'Port must be a whole number between 1 and 65535.',
    );
    expect(pair.onPair).not.toHaveBeenCalled();
  });
});

describe('a pairing link', () => {
  it('fills the sheet when pasted into the host field and waits for Pair', async () => {
    vi.setSystemTime(NOW * 1000);
    const { pair } = renderSheet();
    paste(hostField(), `  ${pairLink()} `);
    expect([hostField().value, portField().value, boxValues()]).toEqual([
      'box.lan',
      '9702',
      '24681357',
    ]);
    expect(screen.getByTestId('pair-countdown').textContent).toBe('expires in 4:37');
    expect(
      screen.getByText(/The link you pasted carries one, and it is compared for you\./),
    ).toBeTruthy();
    expect(pair.onPair).not.toHaveBeenCalled();
    fireEvent.click(pairButton());
    expect(pair.calls).toEqual([
      {
        host: 'box.lan',
        port: 9702,
        code: '24681357',
        deviceName: 'laptop',
        machineName: 'Build box',
        expectedCaFingerprint: FP,
      },
    ]);
    await pair.resolve(machine());
    const notice = screen.getByTestId('pair-paired');
    expect(notice.textContent).toContain(
      'Paired build box. Host CA fingerprint, compare the words with the terminal',
    );
    expect(within(notice).getByTestId('fingerprint-words').textContent).toBe(
      'cobra CROSSOVER cobra CROSSOVER cobra CROSSOVER',
    );
    expect(within(notice).getByTestId('fingerprint-hex').textContent).toBe(FP);
    expect(within(notice).getByText('Matches the link you scanned')).toBeTruthy();
  });

  it('shows a link that does not parse as its sentence and changes nothing', () => {
    renderSheet();
    fireEvent.change(hostField(), { target: { value: 'typed.lan' } });
    paste(box(1), 'tarvo://pair?v=2&host=box&code=12345678');
    expect(screen.getByTestId('pair-error').textContent).toBe(
      'This pairing link is from a newer Tarvo; update this app to use it.',
    );
    expect([hostField().value, boxValues()]).toEqual(['typed.lan', '']);
  });

  it('is unpinned while a field differs from the link, and pinned again once it is back', async () => {
    vi.setSystemTime(NOW * 1000);
    const { pair } = renderSheet();
    paste(hostField(), pairLink());
    const unpinned =
      'Changed since the link you pasted, so this pairing is no longer pinned to its fingerprint.';
    expect(screen.queryByText(unpinned)).toBeNull();
    fireEvent.change(hostField(), { target: { value: 'box.lan.evil' } });
    expect(screen.getByText(unpinned)).toBeTruthy();
    fireEvent.click(pairButton());
    expect(pair.calls[0]).toEqual({
      host: 'box.lan.evil',
      port: 9702,
      code: '24681357',
      deviceName: 'laptop',
    });
    await pair.reject(new PairError('refused', 'connection refused'));
    expect(screen.getByTestId('pair-error').textContent).toBe(
      'box.lan.evil is reachable, but nothing is listening on port 9702. Use the port shown on your computer under Settings > Machines > Pair a device.',
    );
    // Any failure but a refused code keeps the fields for another try.
    expect(boxValues()).toBe('24681357');
    fireEvent.change(hostField(), { target: { value: 'box.lan' } });
    expect(screen.queryByText(unpinned)).toBeNull();
    fireEvent.click(pairButton());
    expect(pair.calls[1]).toMatchObject({ machineName: 'Build box', expectedCaFingerprint: FP });
  });

  it('never pins a short fingerprint, and the notice says when the host differs from the link', async () => {
    vi.setSystemTime(NOW * 1000);
    const { pair } = renderSheet();
    paste(portField(), pairLink({ fp: 'sha256:3c3c3c3c', name: undefined }));
    fireEvent.click(pairButton());
    expect(pair.calls[0]).toEqual({
      host: 'box.lan',
      port: 9702,
      code: '24681357',
      deviceName: 'laptop',
    });
    await pair.resolve(machine(OTHER_FP));
    expect(
      screen.getByText('Differs from the link you scanned: stop and check the words'),
    ).toBeTruthy();
  });

  it('empties the boxes and forgets the link when the code is refused', async () => {
    vi.setSystemTime(NOW * 1000);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { pair } = renderSheet();
    paste(hostField(), pairLink());
    fireEvent.click(pairButton());
    await pair.reject({
      kind: 'code_refused',
      message: 'pairing rejected by the daemon (HTTP 403)',
    });
    expect(screen.getByTestId('pair-error').textContent).toBe(CODE_REFUSED_MESSAGE);
    expect(boxValues()).toBe('');
    expect(document.activeElement).toBe(box(1));
    expect(screen.getByText('Codes last five minutes.')).toBeTruthy();
    expect(screen.queryByText(/carries one/)).toBeNull();
    expect([hostField().value, portField().value]).toEqual(['box.lan', '9702']);
    expect(warn).toHaveBeenCalledWith(
      'tarvo: pairing with box.lan:9702 failed (code_refused):',
      'pairing rejected by the daemon (HTTP 403)',
    );
    // A fresh code typed by hand pairs without the forgotten link's claims.
    typeCode('11112222');
    expect(pair.calls[1]).toEqual({
      host: 'box.lan',
      port: 9702,
      code: '11112222',
      deviceName: 'laptop',
    });
  });

  it('blocks both ways of sending an expired code', () => {
    vi.setSystemTime(NOW * 1000);
    const { pair } = renderSheet();
    paste(hostField(), pairLink({ exp: NOW - 1 }));
    expect(screen.getByText(EXPIRED_MESSAGE)).toBeTruthy();
    expect(pairButton().getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(pairButton());
    fireEvent.keyDown(box(8), { key: 'Enter' });
    paste(box(1), '8765 4321');
    typeCode('13572468');
    expect(pair.onPair).not.toHaveBeenCalled();
  });

  it('nudges towards Ctrl+V when the clipboard holds no link', async () => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: { readText: async () => 'hello' } });
    renderSheet({ initial: { host: 'box.lan', port: 9701 } });
    expect(document.activeElement).toBe(box(1));
    fireEvent.click(screen.getByRole('button', { name: 'Paste link' }));
    await waitFor(() => expect(screen.getByText(PASTE_HINT_MESSAGE)).toBeTruthy());
    expect(document.activeElement).toBe(hostField());
    vi.unstubAllGlobals();
  });
});

describe('opening on a scanned code', () => {
  it('refuses a scan without a whole fingerprint and starts on the code boxes', () => {
    renderSheet({ scanned: pairLink({ fp: undefined }) });
    expect(screen.getByTestId('pair-error').textContent).toBe(
      'This pairing link has no fingerprint.',
    );
    expect([hostField().value, document.activeElement]).toEqual(['', box(1)]);
  });

  it('fills from a whole scan and opens the name editor: scan, name, pair', () => {
    vi.setSystemTime(NOW * 1000);
    renderSheet({ scanned: pairLink() });
    expect([hostField().value, boxValues()]).toEqual(['box.lan', '24681357']);
    expect(document.activeElement).toBe(screen.getByLabelText("This device's name on the host"));
    expect(screen.getByText(/The code you scanned carries one/)).toBeTruthy();
    fireEvent.change(hostField(), { target: { value: 'other.lan' } });
    expect(screen.getByText(/^Changed since the code you scanned/)).toBeTruthy();
  });
});

describe('the device line', () => {
  it('shows the name of a build with no host to ask from the first frame', () => {
    renderSheet({ resolveDeviceName: () => NO_HOST_DEVICE_NAME });
    expect(screen.getByTestId('pair-device-name').textContent).toBe('Tarvo web client');
  });

  it('asks once, keeps a typed name over a late answer, and closes the editor on Enter', async () => {
    let answer: (name: string) => void = () => {};
    const resolveDeviceName = vi.fn(() => new Promise<string>((r) => (answer = r)));
    const { pair } = renderSheet({ resolveDeviceName });
    expect(pairButton().getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    const field = screen.getByLabelText("This device's name on the host");
    fireEvent.change(field, { target: { value: '  my desk ' } });
    await act(async () => answer('late-name'));
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByTestId('pair-device-name').textContent).toBe('  my desk ');
    fireEvent.change(hostField(), { target: { value: 'box.lan' } });
    typeCode('12345678');
    expect(pair.calls[0]?.deviceName).toBe('my desk');
    expect(resolveDeviceName).toHaveBeenCalledTimes(1);
  });
});

describe('found and hidden machines', () => {
  const found: DiscoveredMachine[] = [
    {
      name: 'build-box',
      host: 'build-box.tail1.ts.net',
      port: 9701,
      paired: true,
      daemonVersion: '0.9.1',
    },
    { name: 'lab-mini', host: '100.64.0.9', port: 9701, paired: false },
  ];

  it('shows a found name on one line without control or bidirectional marks', async () => {
    renderSheet({ discover: async () => [{ ...found[1]!, name: 'lab\u202E-mini\nx' }] });
    expect(await screen.findByRole('button', { name: 'Use lab-mini x' })).toBeTruthy();
  });

  it('lists the tailnet, offers Use only where nothing is paired yet, and fills the address', async () => {
    const discover = vi.fn(async () => found);
    renderSheet({ discover });
    await screen.findByText('lab-mini');
    expect(screen.getByText('found on your tailnet · tarvod 0.9.1 · already paired')).toBeTruthy();
    expect(
      screen.getByText('found on your tailnet · version unknown · not yet paired'),
    ).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Use build-box' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Use lab-mini' }));
    expect([hostField().value, portField().value, document.activeElement]).toEqual([
      '100.64.0.9',
      '9701',
      box(1),
    ]);
    fireEvent.change(hostField(), { target: { value: 'build-box.tail1.ts.net' } });
    expect(screen.getByText('Tailscale')).toBeTruthy();
  });

  it('runs one search for two quick presses of Search again', async () => {
    const answers: ((rows: DiscoveredMachine[]) => void)[] = [];
    const discover = vi.fn(() => new Promise<DiscoveredMachine[]>((r) => answers.push(r)));
    renderSheet({ discover });
    expect(screen.getByText('Looking for daemons on your tailnet')).toBeTruthy();
    await act(async () => answers[0]!([]));
    expect(screen.getByText('Nothing answered on your tailnet.')).toBeTruthy();
    const again = screen.getByRole('button', { name: 'Search again' });
    fireEvent.click(again);
    fireEvent.click(again);
    expect(discover).toHaveBeenCalledTimes(2);
    await act(async () => answers[1]!(found));
    expect(screen.getByText('lab-mini')).toBeTruthy();
  });

  it('says so when the tailnet cannot be searched', async () => {
    renderSheet({ discover: () => Promise.reject(new Error('parse: not a status document')) });
    expect(await screen.findByText('Could not search your tailnet.')).toBeTruthy();
  });

  it('adds a hidden local daemon back and closes', () => {
    const onAdd = vi.fn();
    const local: Machine = {
      id: 'local',
      name: 'Local daemon',
      host: '127.0.0.1',
      port: 9700,
      caFingerprint: '',
    };
    const { onCancel } = renderSheet({ thisMachine: { hidden: [local], onAdd } });
    expect(screen.getByText('127.0.0.1:9700')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Add Local daemon' }));
    expect(onAdd).toHaveBeenCalledWith('local');
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['offers the install as a row of "This computer"', null, true],
    [
      'leaves a blocked install out',
      'This device already runs a daemon; update it from About',
      false,
    ],
  ])('%s', async (_, blockedReason, shown) => {
    const api: DaemonInstallApi = {
      canInstall: true,
      targets: () => Promise.resolve([]),
      install: vi.fn(),
      uninstall: vi.fn(),
    };
    renderSheet({ thisMachine: { hidden: [], onAdd: vi.fn(), install: { api, blockedReason } } });
    const block = screen.queryByRole('region', { name: 'This computer' });
    expect(block !== null).toBe(shown);
    if (block !== null)
      expect(
        await within(block).findByRole('button', { name: 'Install on this computer' }),
      ).toBeTruthy();
    expect(screen.queryByText('Use this device as a machine') !== null).toBe(shown);
  });
});
