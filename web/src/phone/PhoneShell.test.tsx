import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DialogStackProvider } from '../ui/kit/dialogStack';
import { PhoneShell, type PhoneShellProps } from './PhoneShell';

afterEach(cleanup);

function shell(overrides: Partial<PhoneShellProps> = {}) {
  const props: PhoneShellProps = {
    home: <p>home list</p>,
    session: <p>session view</p>,
    sessionOpen: false,
    topBar: <p>top bar</p>,
    panes: null,
    onBack: vi.fn(),
    searchOpen: false,
    onSearch: vi.fn(),
    onActive: vi.fn(),
    otherScreen: false,
    onLeaveScreen: vi.fn(),
    lastError: null,
    onSettings: vi.fn(),
    ...overrides,
  };
  render(
    <DialogStackProvider>
      <PhoneShell {...props} />
    </DialogStackProvider>,
  );
  return props;
}

const tab = (name: string) =>
  within(screen.getByRole('navigation', { name: 'Screens' })).getByRole('button', { name });

describe('the phone shell', () => {
  it('the Settings tab opens Settings, and is current on the settings page', () => {
    const props = shell();
    fireEvent.click(tab('Settings'));
    expect(props.onSettings).toHaveBeenCalled();
    cleanup();
    shell({ otherScreen: true, page: { view: 'settings', content: <p>settings list</p> } });
    expect(tab('Settings').getAttribute('aria-current')).toBe('page');
    expect(tab('Home').getAttribute('aria-current')).toBeNull();
  });

  it.each(['stats', 'artifacts', 'settings'] as const)(
    'back from %s goes Home, and Home on its bar does too',
    (view) => {
      const props = shell({ otherScreen: true, page: { view, content: <p>the page</p> } });
      expect(screen.getByTestId(`phone-${view}`).textContent).toContain('the page');
      fireEvent.click(screen.getByRole('button', { name: 'Back to home' }));
      fireEvent.click(tab('Home'));
      expect(props.onLeaveScreen).toHaveBeenCalledTimes(2);
    },
  );

  it('an open session stays mounted, hidden, under a page', () => {
    shell({ sessionOpen: true, otherScreen: true, page: { view: 'settings', content: <p>x</p> } });
    const session = screen.getByTestId('phone-session');
    expect(session.hidden).toBe(true);
    expect(session.textContent).toContain('session view');
  });
});
