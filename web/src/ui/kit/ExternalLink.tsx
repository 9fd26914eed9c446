// The one anchor for a link that leaves the application: a primary or middle click opens it
// outside through the link service, so no link can end up dead behind the native navigation
// guard, and its context menu is the link menu with Open.
import type { ReactNode } from 'react';
import { openExternal, openExternalOnClick } from '../../platform/links';
import { useLinkMenu } from './webViewMenu';

export interface ExternalLinkProps {
  href: string;
  className?: string;
  title?: string;
  label?: string;
  children?: ReactNode;
}

export function ExternalLink({ href, className, title, label, children }: ExternalLinkProps) {
  const open = () => void openExternal(href);
  const onContextMenu = useLinkMenu({ target: href, open });
  return (
    <a
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      className={className}
      title={title}
      aria-label={label}
      onClick={openExternalOnClick}
      // A middle click raises no ordinary click; it opens the anchor's address the same way.
      onAuxClick={(event) => {
        if (event.button === 1) openExternalOnClick(event);
      }}
      onContextMenu={onContextMenu}
    >
      {children}
    </a>
  );
}
