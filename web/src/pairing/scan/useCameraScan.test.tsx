import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CameraPermission } from '../../platform/camera';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { CameraBlockedLine, ScanOrEnter } from './ScanOrEnter';
import type { QrScanner } from './scanner';
import { cameraListed, useCameraScan } from './useCameraScan';

/** A scanner whose every step waits until the test answers it. */
function fakeScanner(permissions: CameraPermission[]) {
  const pending: { kind: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] =
    [];
  const calls: string[] = [];
  const wait = <T,>(kind: string) =>
    new Promise<T>((resolve, reject) => {
      calls.push(kind);
      pending.push({ kind, resolve: resolve as (v: unknown) => void, reject });
    });
  const scanner: QrScanner = {
    permission: () => {
      calls.push('permission');
      return Promise.resolve(permissions.shift() ?? 'prompt');
    },
    requestPermission: () => wait<CameraPermission>('request'),
    scan: () => wait<string | null>('scan'),
    cancel: () => void calls.push('cancel'),
    openSettings: () => {
      calls.push('settings');
      return Promise.resolve();
    },
  };
  const answer = async (kind: string, value: unknown) => {
    const step = pending.find((p) => p.kind === kind);
    if (!step) throw new Error(`no ${kind} waits`);
    pending.splice(pending.indexOf(step), 1);
    await act(async () => step.resolve(value));
  };
  const fail = async (kind: string, error: Error) => {
    const step = pending.find((p) => p.kind === kind)!;
    pending.splice(pending.indexOf(step), 1);
    await act(async () => step.reject(error));
  };
  return { scanner, calls, answer, fail };
}

function walk(permissions: CameraPermission[]) {
  const fake = fakeScanner(permissions);
  const onScanned = vi.fn();
  const onManual = vi.fn();
  const hook = renderHook(() => useCameraScan({ scanner: fake.scanner, onScanned, onManual }));
  const start = async () => {
    await act(async () => hook.result.current.start());
  };
  return { ...fake, onScanned, onManual, hook, start };
}

afterEach(() => vi.useRealTimers());

describe('the permission walk', () => {
  it.each<[CameraPermission, string[]]>([
    ['granted', ['permission', 'scan']],
    ['prompt', ['permission', 'request']],
    ['denied', ['permission', 'request']],
  ])('%s asks %j', async (permission, calls) => {
    const w = walk([permission]);
    await w.start();
    expect(w.calls).toEqual(calls);
  });

  it('an unknown word from the host reads as prompt', async () => {
    const { readCameraPermission } = await import('../../platform/camera');
    expect(readCameraPermission('maybe')).toBe('prompt');
    expect(readCameraPermission('prompt-with-rationale')).toBe('prompt-with-rationale');
  });

  it('a grant scans, and the scanned text goes on', async () => {
    const w = walk(['prompt']);
    await w.start();
    await w.answer('request', 'granted');
    await w.answer('scan', 'tarvo://pair?x');
    expect(w.onScanned).toHaveBeenCalledWith('tarvo://pair?x');
    expect(w.hook.result.current.busy).toBe(false);
  });

  it('a refusal for good lands on the code boxes, blocked', async () => {
    const w = walk(['prompt', 'denied']);
    await w.start();
    await w.answer('request', 'denied');
    expect(w.onManual).toHaveBeenCalledWith({ cameraBlocked: true });
  });

  it('a refusal that may be asked again lands on the code boxes, not blocked', async () => {
    const w = walk(['prompt', 'prompt-with-rationale']);
    await w.start();
    await w.answer('request', 'denied');
    expect(w.onManual).toHaveBeenCalledWith({ cameraBlocked: false });
  });

  it('the rationale: Continue asks the system without reading again', async () => {
    const w = walk(['prompt-with-rationale']);
    await w.start();
    expect(w.hook.result.current.rationale).toBe(true);
    expect(w.calls).toEqual(['permission']);
    await act(async () => w.hook.result.current.proceed());
    expect(w.calls).toEqual(['permission', 'request']);
  });

  it('the rationale: Enter a code instead goes to the boxes without the system prompt', async () => {
    const w = walk(['prompt-with-rationale']);
    await w.start();
    await act(async () => w.hook.result.current.decline());
    expect(w.onManual).toHaveBeenCalledWith({ cameraBlocked: false });
    expect(w.calls).not.toContain('request');
  });

  it('backing out of the scan leaves the screen as it was', async () => {
    const w = walk(['granted']);
    await w.start();
    await w.answer('scan', null);
    expect(w.onScanned).not.toHaveBeenCalled();
    expect(w.onManual).not.toHaveBeenCalled();
  });

  it('a failed scan is logged and lands on the boxes', async () => {
    const w = walk(['granted']);
    await w.start();
    await w.fail('scan', new Error('camera in use'));
    expect(w.onManual).toHaveBeenCalledWith({ cameraBlocked: false });
  });

  it('a grant after "Enter a code" closes the camera and goes nowhere', async () => {
    const w = walk(['prompt']);
    await w.start();
    await act(async () => w.hook.result.current.stop());
    expect(w.calls.filter((c) => c === 'cancel')).toHaveLength(1);
    await w.answer('request', 'granted');
    expect(w.calls.filter((c) => c === 'cancel')).toHaveLength(2);
    expect(w.calls).not.toContain('scan');
  });

  it('an old flow never cancels a newer screen’s camera', async () => {
    const old = walk(['prompt']);
    await old.start();
    await act(async () => old.hook.result.current.stop());
    const newer = walk(['granted']);
    await newer.start();
    const cancels = old.calls.filter((c) => c === 'cancel').length;
    await old.answer('request', 'granted');
    expect(old.calls.filter((c) => c === 'cancel')).toHaveLength(cancels);
  });

  it('a tap while a flow runs does nothing', async () => {
    const w = walk(['prompt', 'prompt']);
    await w.start();
    await w.start();
    expect(w.calls).toEqual(['permission', 'request']);
  });

  it('the camera that never opens ends on the boxes after 60 s', async () => {
    vi.useFakeTimers();
    const w = walk(['prompt']);
    await w.start();
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(w.onManual).toHaveBeenCalledWith({ cameraBlocked: false });
    expect(w.calls).toContain('cancel');
  });

  it('a screen that unmounts cancels its scan', async () => {
    const w = walk(['granted']);
    await w.start();
    w.hook.unmount();
    expect(w.calls).toContain('cancel');
  });
});

describe('cameraListed', () => {
  const devices = (list: Partial<MediaDeviceInfo>[]) => ({
    enumerateDevices: () => Promise.resolve(list as MediaDeviceInfo[]),
  });
  it.each<[string, Pick<MediaDevices, 'enumerateDevices'> | undefined, boolean | 'unknown']>([
    ['no media API', undefined, 'unknown'],
    ['an empty list', devices([]), 'unknown'],
    ['a video input', devices([{ kind: 'audioinput' }, { kind: 'videoinput' }]), true],
    ['audio only', devices([{ kind: 'audioinput' }]), false],
    ['a failure', { enumerateDevices: () => Promise.reject(new Error('no')) }, 'unknown'],
  ])('%s', async (_name, media, answer) => {
    expect(await cameraListed(media ?? ({} as never))).toBe(answer);
  });
});

describe('ScanOrEnter', () => {
  it('a device without a camera gets "Enter a code" alone', () => {
    render(
      <ScanOrEnter
        canPair
        cameraPresent={false}
        scanner={fakeScanner([]).scanner}
        onScanned={vi.fn()}
        onEnter={vi.fn()}
      />,
    );
    expect(screen.queryByRole('button', { name: /Scan a code/ })).toBeNull();
    expect(screen.getByRole('button', { name: /Enter a code/ })).toBeTruthy();
  });

  it('without a camera and without Enter there is nothing', () => {
    const { container } = render(
      <ScanOrEnter
        canPair
        cameraPresent={false}
        offerEnter={false}
        scanner={fakeScanner([]).scanner}
        onScanned={vi.fn()}
        onEnter={vi.fn()}
      />,
    );
    expect(container.textContent).toBe('');
  });

  it('canPair false is inert', () => {
    const fake = fakeScanner(['granted']);
    const onEnter = vi.fn();
    render(
      <ScanOrEnter
        canPair={false}
        cameraPresent
        scanner={fake.scanner}
        onScanned={vi.fn()}
        onEnter={onEnter}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: /Scan a code/ }));
    fireEvent.click(screen.getByRole('button', { name: /Enter a code/ }));
    expect(fake.calls).toEqual([]);
    expect(onEnter).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: /Scan a code/ }).getAttribute('aria-disabled')).toBe(
      'true',
    );
  });

  it('"Enter a code" while a scan waits stops the scan first', async () => {
    const fake = fakeScanner(['prompt']);
    const onEnter = vi.fn();
    render(
      <ScanOrEnter
        canPair
        cameraPresent
        scanner={fake.scanner}
        onScanned={vi.fn()}
        onEnter={onEnter}
      />,
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Scan a code/ })));
    fireEvent.click(screen.getByRole('button', { name: /Enter a code/ }));
    expect(fake.calls).toEqual(['permission', 'request', 'cancel']);
    expect(onEnter).toHaveBeenCalledWith({ cameraBlocked: false });
  });

  it('the rationale sheet words the second ask', async () => {
    const fake = fakeScanner(['prompt-with-rationale']);
    render(
      <DialogStackProvider>
        <ScanOrEnter
          canPair
          cameraPresent
          scanner={fake.scanner}
          onScanned={vi.fn()}
          onEnter={vi.fn()}
        />
      </DialogStackProvider>,
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /Scan a code/ })));
    const sheet = screen.getByRole('dialog', { name: 'Camera access' });
    expect(sheet.textContent).toContain('Android asks next.');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Continue' })));
    expect(fake.calls).toEqual(['permission', 'request']);
  });

  it('the blocked line words it and opens the app settings', () => {
    const fake = fakeScanner([]);
    render(<CameraBlockedLine scanner={fake.scanner} />);
    expect(screen.getByRole('note').textContent).toContain('Camera access is off for Tarvo.');
    fireEvent.click(screen.getByRole('button', { name: 'Open app settings' }));
    expect(fake.calls).toEqual(['settings']);
  });
});
