import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeFakeShell, type FakeShell } from './fakeShell';
import {
  LARGEST_NOTIFICATION_ID,
  MAX_REMEMBERED_NOTIFICATIONS,
  NOTIFICATION_TAP_EVENT,
  listenNotificationTaps,
  listenToastActivated,
  notificationIdFor,
  resetNotificationsForTests,
  sendDesktopNotification,
  targetForNotification,
  type ToastTarget,
} from './notifications';

const target = (pane: string): ToastTarget => ({ machine: 'm', workspace: 'w', tab: 't', pane });
const tap = (detail: unknown) =>
  window.dispatchEvent(new CustomEvent(NOTIFICATION_TAP_EVENT, { detail }));

beforeEach(() => resetNotificationsForTests());
afterEach(() => vi.restoreAllMocks());

describe('phone notification ids', () => {
  it('counts up from a random start in the lower half, and a tag keeps its id', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const first = notificationIdFor('a', target('1'));
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThanOrEqual(Math.ceil(LARGEST_NOTIFICATION_ID / 2));
    expect(notificationIdFor('b', target('2'))).toBe(first + 1);
    expect(notificationIdFor('a', target('3'))).toBe(first);
    expect(targetForNotification(first)).toEqual(target('3'));
    expect(notificationIdFor('c', target('4'))).toBe(first + 2);
  });

  it('wraps to 1 after the largest id', () => {
    resetNotificationsForTests(LARGEST_NOTIFICATION_ID - 1);
    expect(notificationIdFor('a', target('1'))).toBe(LARGEST_NOTIFICATION_ID);
    expect(notificationIdFor('b', target('2'))).toBe(1);
  });

  it(`remembers the newest ${MAX_REMEMBERED_NOTIFICATIONS}; a tag used again is newest`, () => {
    const ids = new Map<string, number>();
    for (let i = 0; i < MAX_REMEMBERED_NOTIFICATIONS; i++)
      ids.set(`t${i}`, notificationIdFor(`t${i}`, target(`p${i}`)));
    notificationIdFor('t0', target('p0 again'));
    notificationIdFor('late', target('late'));
    expect(targetForNotification(ids.get('t1')!)).toBeNull();
    expect(targetForNotification(ids.get('t0')!)).toEqual(target('p0 again'));
    expect(targetForNotification(ids.get('t2')!)).toEqual(target('p2'));
  });

  it('hears a tap on a remembered id and drops every other tap', () => {
    const id = notificationIdFor('a', target('p'));
    const heard: ToastTarget[] = [];
    const stop = listenNotificationTaps((t) => heard.push(t));
    tap({ id: String(id) });
    tap({ id: id + 1 });
    tap(null);
    tap({ id });
    stop();
    tap({ id });
    expect(heard).toEqual([target('p')]);
  });
});

describe('on the phone host', () => {
  let shell: FakeShell;
  let granted: boolean;
  let hidden: boolean;
  beforeEach(() => {
    shell = installFakeShell();
    granted = false;
    hidden = false;
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Linux; Android 14)');
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() =>
      hidden ? 'hidden' : 'visible',
    );
    shell.answer.set('plugin:notification|is_permission_granted', () => granted);
  });
  afterEach(removeFakeShell);

  const commands = () => shell.calls.map((c) => c.command.replace('plugin:notification|', ''));

  it('sends a private notification numbered by its tag, without the native click-through', async () => {
    granted = true;
    expect(await sendDesktopNotification('T', 'B', 'tag', target('p'))).toBe(true);
    const notify = shell.calls.find((c) => c.command === 'plugin:notification|notify');
    const options = (notify?.args as { options: { id: number } }).options;
    expect(options).toEqual({ title: 'T', body: 'B', visibility: 0, id: options.id });
    expect(targetForNotification(options.id)).toEqual(target('p'));
    expect(commands()).not.toContain('notify_with_target');
  });

  it('asks once, on the first alert; alerts that raced the ask share its answer', async () => {
    let answer: (v: string) => void = () => {};
    shell.answer.set(
      'plugin:notification|request_permission',
      () => new Promise<string>((r) => (answer = r)),
    );
    const racing = [
      sendDesktopNotification('A', 'a', 'a', null),
      sendDesktopNotification('B', 'b', 'b', null),
    ];
    await vi.waitFor(() => expect(commands()).toContain('request_permission'));
    granted = true;
    answer('granted');
    expect(await Promise.all(racing)).toEqual([true, true]);
    granted = false;
    expect(await sendDesktopNotification('C', 'c', 'c', null)).toBe(false);
    expect(commands().filter((c) => c === 'request_permission')).toHaveLength(1);
  });

  it('drops an alert while the app is away without asking; the next alert asks', async () => {
    shell.answer.set('plugin:notification|request_permission', () => 'denied');
    hidden = true;
    expect(await sendDesktopNotification('A', 'a', 'a', null)).toBe(false);
    expect(commands()).not.toContain('request_permission');
    hidden = false;
    expect(await sendDesktopNotification('B', 'b', 'b', null)).toBe(false);
    expect(commands().filter((c) => c === 'request_permission')).toHaveLength(1);
  });

  it('lands a tap as well as the shell event', () => {
    const id = notificationIdFor('a', target('tapped'));
    const heard: ToastTarget[] = [];
    const stop = listenToastActivated((t) => heard.push(t));
    tap({ id });
    shell.emit('toast-activated', target('clicked'));
    stop();
    tap({ id });
    expect(heard).toEqual([target('tapped'), target('clicked')]);
  });
});
