// A session link in an agent's text: it only navigates. A live one opens its session (a click
// or Enter) and its title names the session as it is called now; a dead one is drawn muted and
// says why when pressed. Its context menu is the shared link menu.

import type { ReactNode } from 'react';
import { SESSION_LINK_PREFIX } from '../../platform/links';
import { useToasts } from '../kit/toast';
import { useLinkMenu } from '../kit/webViewMenu';
import { useSessionLinks } from './sessionLinkApi';
import './sessionLink.css';

export const SESSION_GONE = 'That session is not available here';
export const SESSION_GONE_DETAIL = 'It may be closed, or on a machine that is not open.';

export function SessionLink({
  id,
  label,
  machine,
  children,
}: {
  id: string;
  /** The words the link is written with. */
  label: string;
  machine?: string;
  children: ReactNode;
}) {
  const links = useSessionLinks();
  const toasts = useToasts();
  const name = links?.describe(id, machine) ?? null;
  const live = name !== null;
  const open = () => {
    if (live) links?.open(id, machine);
    else toasts.push({ title: SESSION_GONE, detail: SESSION_GONE_DETAIL, tone: 'warn' });
  };
  const onContextMenu = useLinkMenu({
    target: `${SESSION_LINK_PREFIX}${id}`,
    open,
    noun: 'session link',
    label: 'Session link actions',
  });
  const shownName = live && name !== '' && name !== label ? name : null;
  return (
    <a
      className="agent-link session-link"
      href={`${SESSION_LINK_PREFIX}${id}`}
      data-live={live || undefined}
      aria-disabled={live ? undefined : true}
      title={live ? `Open session ${name}` : SESSION_GONE}
      onClick={(event) => {
        // Navigation stays inside the app: the web view itself never follows the link.
        event.preventDefault();
        open();
      }}
      onContextMenu={onContextMenu}
    >
      {children}
      {shownName !== null && <span className="session-link-name"> ({shownName})</span>}
    </a>
  );
}
