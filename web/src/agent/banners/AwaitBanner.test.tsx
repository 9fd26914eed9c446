import { fireEvent, render, screen } from '@testing-library/react';
import type { DaemonInfo } from '../../core/hello';
import { agentPane } from '../../testing/activeTabs';
import type { Pane } from '../../core/types/machineState';
import { ScopesContext } from '../../hooks/scopes';
import { AWAIT_READY_LINE } from '../../sessions/awaits';
import { DialogStackProvider } from '../../ui/kit/dialogStack';
import { AwaitBanner } from './AwaitBanner';

const hello: DaemonInfo = { name: 'tarvod', protocol: 2, build: null, scopes: ['view', 'agent'] };
const held = (state: string, statuses: string[]): Pane =>
  agentPane(
    'p',
    {},
    {
      awaiting: {
        state,
        children: statuses.map((status, i) => ({ pane_id: `c${i}`, title: `child ${i}`, status })),
      },
    },
  );

function shown(pane: Pane, request = vi.fn(async () => ({}))) {
  render(
    <DialogStackProvider>
      <ScopesContext.Provider value={hello}>
        <AwaitBanner pane={pane} request={request} />
      </ScopesContext.Provider>
    </DialogStackProvider>,
  );
  return request;
}

describe('AwaitBanner', () => {
  it('draws nothing for a hold that is only pending', () => {
    shown(held('pending', ['running']));
    expect(screen.queryByTestId('await-banner')).toBeNull();
  });

  it('a ready hold has no Stop waiting', () => {
    shown(held('holding', ['done']));
    expect(screen.getByText(AWAIT_READY_LINE)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Stop waiting' })).toBeNull();
  });

  it('stops waiting only once confirmed', () => {
    const request = shown(held('holding', ['running', 'done']));
    expect(screen.getByText('On hold: waiting for 1 of 2 sessions')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Stop waiting' }));
    expect(request).not.toHaveBeenCalled();
    const confirm = screen.getAllByRole('button', { name: 'Stop waiting' }).at(-1)!;
    fireEvent.click(confirm);
    expect(request).toHaveBeenCalledWith('pane.await.release', { pane_id: 'p' });
  });
});
