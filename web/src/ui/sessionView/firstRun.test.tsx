import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { EmptyWorkspace, FirstRunPane } from './firstRun';

afterEach(cleanup);

describe('the first-run pane', () => {
  it.each([
    [
      'a build that pairs, with the sheet to open',
      true,
      true,
      'from Pair a device on your computer, or tarvod pair',
      true,
    ],
    [
      'a build that pairs, before the sheet is there',
      true,
      false,
      'from Pair a device on your computer, or tarvod pair',
      false,
    ],
    ['a build that cannot pair', false, true, 'Pairing needs the desktop app', false],
  ])('in %s says what pairing is and how to start it', (_, canPair, withSheet, detail, live) => {
    const opened: string[] = [];
    render(
      <FirstRunPane
        canPair={canPair}
        onStartPairing={withSheet ? () => opened.push('sheet') : undefined}
      />,
    );
    const pane = screen.getByRole('region', { name: 'Pair a machine' });
    expect(within(pane).getByRole('heading', { level: 2 }).textContent).toBe('Pair a machine');
    expect(within(pane).getByText(/^The daemon runs/).textContent).toBe(
      'The daemon runs where your code and CLIs live. This client only talks to it.',
    );
    const row = within(pane).getByRole('button');
    expect([...row.children].map((part) => part.textContent)).toEqual([
      'Paste a pairing link or code',
      detail,
    ]);
    expect(row.getAttribute('aria-disabled')).toBe(live ? null : 'true');
    fireEvent.click(row);
    expect(opened).toEqual(live ? ['sheet'] : []);
  });
});

describe('the empty workspace', () => {
  it.each([
    ['api', 'Start something in api'],
    [null, 'Start something in this workspace'],
  ])('for the workspace %s says where its sessions run', (workspaceName, heading) => {
    render(<EmptyWorkspace workspaceName={workspaceName} machineName="build box" />);
    const pane = screen.getByRole('region', { name: 'Empty workspace' });
    expect(within(pane).getByRole('heading', { level: 2 }).textContent).toBe(heading);
    expect(within(pane).getByText(/^Sessions run/).textContent).toBe(
      'Sessions run on build box and keep going when you close this window.',
    );
  });
});
